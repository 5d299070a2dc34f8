// Configure through the real module: the dialog edits the driver's own settings, answers
// False, and nothing reaches the store before Term.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "settings/SettingsStore.h"
#include "tests/driver/DriverHarness.h"
#include "tests/support/TempHome.h"

namespace {

const QString kApp = "Lumetra";
const QString kFile = "Varnell.out.so";
const QString kSection = "Plugins\\Varnell.out.so";

class DriverConfigure : public ::testing::Test {
  protected:
    // The order matters: the module must be registered before a driver can be created, and the
    // settings must be committed before Init, which loads them into the driver.
    void SetUp() override {
        RegisterModule();
        SettingsSection s(kApp, kSection);
        s.Write("Server", "old-host");
        s.Write("Port", "7003");
        s.Write("DelayedStart", "True");
        s.Commit();
        driver_.emplace();
        ASSERT_FALSE(driver_->Init(kApp, kFile).Bool());
    }
    // Compares the file as raw bytes, so that any write that alters it shows, whichever key it
    // concerns. A file that cannot be opened counts as empty.
    static QByteArray StoreFile() {
        QFile f(SettingsSection::FilePath(kApp));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static std::optional<QString> Stored(const QString& key) {
        return SettingsSection(kApp, kSection).Read(key);
    }

    // Members are destroyed in reverse order, so the driver goes first, while the temporary home
    // still exists.
    TempHome home_;
    std::optional<DriverHandle> driver_;  // created once the module is registered
};

TEST_F(DriverConfigure, OkAppliesToTheDriverAndReachesTheStoreOnlyAtTerm) {
    QString shownServer;
    bool shownDelayed = false;
    // The steps have to be handed over before Configure is called, because that call blocks until
    // the dialog closes.
    WhenDialogShows([&](QDialog* dialog) {
        shownServer = dialog->findChild<QLineEdit*>("txtServer")->text();
        shownDelayed = dialog->findChild<QCheckBox*>("chkDelayedStart")->isChecked();
        Retype(dialog, "txtServer", "new-host");
        Retype(dialog, "txtPort", "7010");
        dialog->findChild<QCheckBox*>("chkDelayedStart")->setChecked(false);
        Press(dialog, "cmdAdd");
        Press(dialog, "cmdOk");
    });
    const QByteArray before = StoreFile();
    EXPECT_FALSE(driver_->Configure().Bool());
    EXPECT_EQ(shownServer, "old-host");  // the dialog showed the driver's own settings
    EXPECT_TRUE(shownDelayed);
    EXPECT_EQ(StoreFile(), before);  // Configure writes nothing

    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(Stored("Server"), "new-host");
    EXPECT_EQ(Stored("Port"), "7010");
    EXPECT_EQ(Stored("DelayedStart"), "False");
    // SetUp stores no devices, so Add creates the default switch as the first entry.
    EXPECT_EQ(Stored("EntryCount"), "1");
    EXPECT_EQ(Stored("EntryName_1"), "New Device");
    EXPECT_EQ(Stored("EntryType_1"), "1");
}

TEST_F(DriverConfigure, CancelLeavesTheDriverAsItWas) {
    WhenDialogShows([&](QDialog* dialog) {
        Retype(dialog, "txtServer", "new-host");
        Press(dialog, "cmdAdd");
        Press(dialog, "cmdCancel");
    });
    EXPECT_FALSE(driver_->Configure().Bool());
    // Term writes the settings even after Cancel. EntryCount was not among the values stored by
    // SetUp, so finding "0" shows that the write took place and old-host is not just left over.
    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(Stored("Server"), "old-host");
    EXPECT_EQ(Stored("EntryCount"), "0");
}

}  // namespace
