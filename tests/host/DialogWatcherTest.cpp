// The watcher answers the plug-in's windows: message boxes with OK (printing them), the
// configuration dialog with the button the script asked for, or not at all.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

#include "tests/support/WaitFor.h"
#include "tools/host/DialogWatcher.h"

namespace {

class DialogWatcherTest : public ::testing::Test {
  protected:
    DialogWatcherTest() { qApp->installEventFilter(&watcher); }
    ~DialogWatcherTest() override { qApp->removeEventFilter(&watcher); }

    // Runs the dialog modally; a safety timer ends it as Rejected after 10 s so that a
    // watcher that fails to answer fails the test instead of hanging it.
    static int ExecBounded(QDialog& dialog) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &dialog, [&dialog] { dialog.done(-1); });
        guard.start(10000);
        return dialog.exec();
    }

    // A stand-in for the plug-in's dialog, found the way the real one is: by object names.
    struct ConfigDialog {
        QDialog dialog;
        QPushButton* ok = new QPushButton("OK", &dialog);
        QPushButton* cancel = new QPushButton("Cancel", &dialog);
        ConfigDialog() {
            dialog.setObjectName("frmConfig");
            ok->setObjectName("cmdOk");
            cancel->setObjectName("cmdCancel");
            QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
            QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
        }
    };

    std::vector<std::string> lines;
    host::DialogWatcher watcher{[this](const std::string& l) { lines.push_back(l); }};
};

TEST_F(DialogWatcherTest, PrintsAMessageBoxAndAnswersOk) {
    QMessageBox box(
        QMessageBox::Critical, "Varnell Output Plugin",
        "Could not connect to server 'x'!\r\nPlease check the server and port settings.",
        QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    EXPECT_EQ(ExecBounded(box), QMessageBox::Ok);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "MessageBox \"Varnell Output Plugin\": \"Could not connect to server "
                         "'x'!\\r\\nPlease check the server and port settings.\""});
}

TEST_F(DialogWatcherTest, AnswersEachOfTwoBoxesInTurn) {
    for (const char* text : {"first", "second"}) {
        QMessageBox box(QMessageBox::Critical, "Caption", text, QMessageBox::Ok);
        EXPECT_EQ(ExecBounded(box), QMessageBox::Ok);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"MessageBox \"Caption\": \"first\"",
                                               "MessageBox \"Caption\": \"second\""}));
}

TEST_F(DialogWatcherTest, PressesOkOrCancelOnTheConfigurationDialog) {
    {
        ConfigDialog config;
        watcher.SetDialogAnswer(host::DialogAnswer::Ok);
        EXPECT_EQ(ExecBounded(config.dialog), QDialog::Accepted);
    }
    {
        ConfigDialog config;
        watcher.SetDialogAnswer(host::DialogAnswer::Cancel);
        EXPECT_EQ(ExecBounded(config.dialog), QDialog::Rejected);
    }
    EXPECT_TRUE(lines.empty());
}

TEST_F(DialogWatcherTest, LeavesTheConfigurationDialogToTheUser) {
    ConfigDialog config;
    watcher.SetDialogAnswer(host::DialogAnswer::User);
    config.dialog.open();
    ASSERT_TRUE(WaitFor([&] { return config.dialog.isVisible(); }, 5000));
    ProcessEventsFor(200);
    EXPECT_TRUE(config.dialog.isVisible());
    EXPECT_EQ(config.dialog.result(), 0);
    config.dialog.reject();
}

TEST_F(DialogWatcherTest, LeavesOtherDialogsAlone) {
    QDialog other;
    QPushButton* ok = new QPushButton("OK", &other);
    ok->setObjectName("cmdOk");
    QObject::connect(ok, &QPushButton::clicked, &other, &QDialog::accept);
    watcher.SetDialogAnswer(host::DialogAnswer::Ok);
    other.open();
    ASSERT_TRUE(WaitFor([&] { return other.isVisible(); }, 5000));
    ProcessEventsFor(200);
    EXPECT_TRUE(other.isVisible());
    other.reject();
}

}  // namespace
