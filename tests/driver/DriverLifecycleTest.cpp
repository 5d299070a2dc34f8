// The driver's lifecycle through the real module: results, settings round trips, failures.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include "settings/SettingsStore.h"
#include "tests/driver/DriverHarness.h"
#include "tests/support/TempHome.h"

namespace {

const QString kApp = "Lumetra";
const QString kFile = "Varnell.out.so";
const QString kSection = "Plugins\\Varnell.out.so";

class DriverLifecycle : public ::testing::Test {
  protected:
    void SetUp() override { RegisterModule(); }

    TempHome home_;  // a store of its own, also when the cases share one process

    static void Store(const QString& key, const QString& value) {
        SettingsSection s(kApp, kSection);
        s.Write(key, value);
        s.Commit();
    }
    static std::optional<QString> Stored(const QString& key) {
        return SettingsSection(kApp, kSection).Read(key);
    }
    static QByteArray StoreFile() {
        QFile f(SettingsSection::FilePath(kApp));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(DriverLifecycle, PluginNameAnswersBeforeInit) {
    DriverHandle driver;
    EXPECT_EQ(driver.PluginName().Text(), "Varnell Plugin");
    // Member names are found without regard to case, as automation hosts expect.
    EXPECT_EQ(driver.Call(u"pluginname").Text(), "Varnell Plugin");
}

TEST_F(DriverLifecycle, InitTermAnswerFalseAndDisableTrue) {
    DriverHandle driver;
    EXPECT_FALSE(driver.Init(kApp, kFile).Bool());
    EXPECT_TRUE(driver.Disable().Bool());
    EXPECT_TRUE(driver.SetChannel(12, 255).Bool());  // not enabled: nothing sent, True
    EXPECT_FALSE(driver.SetChannel(1025, 255).Bool());
    EXPECT_FALSE(driver.Term().Bool());
}

TEST_F(DriverLifecycle, TermWritesTheDefaultsOfAnEmptyStore) {
    DriverHandle driver;
    ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
    ASSERT_FALSE(driver.Term().Bool());
    EXPECT_EQ(Stored("Server"), "localhost");
    EXPECT_EQ(Stored("Port"), "7003");
    EXPECT_EQ(Stored("DelayedStart"), "True");
    EXPECT_EQ(Stored("EntryCount"), "0");
    EXPECT_FALSE(Stored("EntryName_1").has_value());
}

TEST_F(DriverLifecycle, SettingsRoundTripThroughInitAndTerm) {
    Store("Server", "10.1.2.3");
    Store("Port", "7003.5");
    Store("PW", "Zq9plainpass");
    Store("DelayedStart", "false");
    Store("EntryCount", "2");
    Store("EntryName_1", "Hall");
    Store("EntryGroupAddress_1", "2563");
    Store("EntryType_1", "0");
    Store("EntryDMXAddress_1", "12");
    Store("EntryName_2", "Door");
    Store("EntryGroupAddress_2", "2564");
    Store("EntryType_2", "1");
    Store("EntryDMXAddress_2", "13");
    DriverHandle driver;
    ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
    ASSERT_FALSE(driver.Term().Bool());
    EXPECT_EQ(Stored("Server"), "10.1.2.3");
    // Values that read as what the session holds keep the user's spelling (7003.5 reads
    // half-to-even as 7004, false as False): Term writes only what changed.
    EXPECT_EQ(Stored("Port"), "7003.5");
    EXPECT_EQ(Stored("DelayedStart"), "false");
    EXPECT_EQ(Stored("EntryDMXAddress_2"), "13");
    EXPECT_EQ(Stored("EntryType_2"), "1");
    // The plain-text password was used, and is now stored only in protected form.
    ASSERT_TRUE(Stored("PW").has_value());
    EXPECT_NE(Stored("PW"), "Zq9plainpass");
    EXPECT_EQ(StoreFile().indexOf("Zq9plainpass"), -1);
}

TEST_F(DriverLifecycle, DamagedValueFailsInitAndTermLeavesTheStoreAlone) {
    Store("Server", "example");
    Store("Port", "abc");
    Store("PW", "Zq9plainpass");
    Store("EntryCount", "1");
    Store("EntryName_1", "Hall");
    const QByteArray before = StoreFile();

    DriverHandle driver;
    const CallResult init = driver.Init(kApp, kFile);
    ASSERT_TRUE(init.Failed());
    EXPECT_EQ(init.error.number, 13);
    EXPECT_EQ(QString::fromStdU16String(init.error.description).indexOf("Zq9plainpass"), -1);

    // Nothing the driver holds was loaded completely: Term must not write it over the store.
    EXPECT_FALSE(driver.Term().Bool());
    EXPECT_EQ(StoreFile(), before);
}

// Closes every dialog and message box as soon as it shows, and records that it did: an
// operation that should have refused at once fails the test instead of waiting for a user.
class WindowRefuser : public QObject {
  public:
    WindowRefuser() { qApp->installEventFilter(this); }
    ~WindowRefuser() override { qApp->removeEventFilter(this); }
    QStringList shown;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QDialog*>(watched)) {
                shown << QString::fromLatin1(dialog->metaObject()->className());
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(DriverLifecycle, OperationsNeedingSettingsRefuseBeforeInit) {
    DriverHandle driver;
    WindowRefuser refuser;
    for (const char16_t* op : {u"Enable", u"Configure"}) {
        const CallResult r = driver.Call(op);
        EXPECT_TRUE(refuser.shown.isEmpty()) << refuser.shown.join(' ').toStdString();
        ASSERT_TRUE(r.Failed());
        EXPECT_EQ(r.error.number, 5);
        EXPECT_NE(QString::fromStdU16String(r.error.description).indexOf("Init"), -1);
    }
    EXPECT_TRUE(driver.Disable().Bool());
    EXPECT_TRUE(driver.SetChannel(1, 1).Bool());
    EXPECT_FALSE(driver.Term().Bool());
    EXPECT_TRUE(StoreFile().isEmpty());  // no settings location: nothing written
}

TEST_F(DriverLifecycle, SecondInitReloadsFromTheStore) {
    Store("Server", "first");
    DriverHandle driver;
    ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
    Store("Server", "second");
    ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
    ASSERT_FALSE(driver.Term().Bool());
    EXPECT_EQ(Stored("Server"), "second");
}

TEST_F(DriverLifecycle, TwoDriversKeepTheirOwnSections) {
    DriverHandle a;
    DriverHandle b;
    SettingsSection other(kApp, "Plugins\\Other.out.so");
    other.Write("Server", "other-host");
    other.Commit();
    ASSERT_FALSE(a.Init(kApp, kFile).Bool());
    ASSERT_FALSE(b.Init(kApp, "Other.out.so").Bool());
    ASSERT_FALSE(a.Term().Bool());
    ASSERT_FALSE(b.Term().Bool());
    EXPECT_EQ(Stored("Server"), "localhost");
    EXPECT_EQ(SettingsSection(kApp, "Plugins\\Other.out.so").Read("Server"), "other-host");
}

TEST_F(DriverLifecycle, ArgumentsByReferenceAreLeftUnchanged) {
    DriverHandle driver;
    std::u16string title = kApp.toStdU16String();
    std::u16string file = kFile.toStdU16String();
    rt::ComPtr<rt::IDispatch> helper;
    ASSERT_FALSE(driver
                     .Call(u"Init", {rt::Variant::RefBStr(&title), rt::Variant::RefBStr(&file),
                                     rt::Variant::RefDispatch(&helper)})
                     .Bool());
    EXPECT_EQ(title, u"Lumetra");
    EXPECT_EQ(file, u"Varnell.out.so");
    std::int32_t channel = 12, level = 200;
    ASSERT_TRUE(
        driver.Call(u"SetChannel", {rt::Variant::RefI4(&channel), rt::Variant::RefI4(&level)})
            .Bool());
    EXPECT_EQ(channel, 12);
    EXPECT_EQ(level, 200);
}

TEST_F(DriverLifecycle, BadCallsByNameGetAutomationErrors) {
    DriverHandle driver;
    const CallResult unknown = driver.Call(u"Explode");
    EXPECT_TRUE(unknown.Failed());
    EXPECT_EQ(unknown.error.number, 438);

    const CallResult count = driver.Call(u"SetChannel", {rt::Variant::FromI4(1)});
    EXPECT_TRUE(count.Failed());
    EXPECT_EQ(count.error.number, 450);

    const CallResult type =
        driver.Call(u"SetChannel", {rt::Variant::FromBStr(u"abc"), rt::Variant::FromI4(1)});
    EXPECT_TRUE(type.Failed());
    EXPECT_EQ(type.error.number, 13);

    // By-value arguments of other numeric types are coerced, as automation does.
    EXPECT_TRUE(
        driver.Call(u"SetChannel", {rt::Variant::FromR8(12.0), rt::Variant::FromI2(255)}).Bool());
}

}  // namespace
