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

// Once the dialog shows, runs `act` on it (inside its modal loop).
void WhenDialogShows(std::function<void(QDialog*)> act) {
    // The pending timer holds the poll; the poll itself holds only a weak reference, so the
    // last timer frees it.
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [act, self = std::weak_ptr(poll)](int triesLeft) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (dialog && dialog->objectName() == "frmConfig" && dialog->isVisible()) {
                act(dialog);
                return;
            }
        }
        const auto poll = self.lock();
        if (poll && triesLeft > 0)
            QTimer::singleShot(10, [poll, triesLeft] { (*poll)(triesLeft - 1); });
    };
    QTimer::singleShot(0, [poll] { (*poll)(500); });
}

void Retype(QDialog* dialog, const char* name, const QString& text) {
    auto* edit = dialog->findChild<QLineEdit*>(name);
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(text);
}

void Press(QDialog* dialog, const char* name) {
    auto* button = dialog->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

class DriverConfigure : public ::testing::Test {
  protected:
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
    static QByteArray StoreFile() {
        QFile f(SettingsSection::FilePath(kApp));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static std::optional<QString> Stored(const QString& key) {
        return SettingsSection(kApp, kSection).Read(key);
    }

    TempHome home_;
    std::optional<DriverHandle> driver_;  // created once the module is registered
};

TEST_F(DriverConfigure, OkAppliesToTheDriverAndReachesTheStoreOnlyAtTerm) {
    QString shownServer;
    bool shownDelayed = false;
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
    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(Stored("Server"), "old-host");
    EXPECT_EQ(Stored("EntryCount"), "0");
}

}  // namespace
