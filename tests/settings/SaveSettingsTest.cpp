// SaveSettings against a real settings file: the keys and texts it writes, a shrunken table,
// round trips through LoadSettings, and a store that cannot be written.
#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include "settings/PasswordProtection.h"
#include "settings/SettingsStore.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

using SaveTest = SettingsTest;

Fields ThreeDevices() {
    Fields f;
    f.Server = QStringLiteral("knx.example");
    f.Port = -5;
    f.Password = QStringLiteral("s3cret, \"quoted\"");
    f.DelayedStart = false;
    f.Devices = DeviceTable(3);
    f.Devices.Edit(1) = Device(QStringLiteral("Hall"), 2563, typeDimmer, 12, 100);
    f.Devices.Edit(2) = Device(QStringLiteral("Porch, outside"), 2564, typeSwitch, 1024, -1);
    f.Devices.Edit(3) = Device(QString(), -1, 7, 0, 0);
    return f;
}

TEST_F(SaveTest, WritesEveryKeyInItsTextForm) {
    Fields f = ThreeDevices();
    ASSERT_EQ(Save(f), std::nullopt);

    const SettingsSection store(kApp, kSection);
    const auto text = [&](const char* key) { return store.Read(QString::fromLatin1(key)); };
    EXPECT_EQ(text("Server"), QStringLiteral("knx.example"));
    EXPECT_EQ(text("Port"), QStringLiteral("-5"));
    ASSERT_TRUE(text("PW").has_value());
    EXPECT_TRUE(text("PW")->startsWith(QStringView(kProtectedMarker)));
    EXPECT_EQ(text("DelayedStart"), QStringLiteral("False"));
    EXPECT_EQ(text("EntryCount"), QStringLiteral("3"));
    EXPECT_EQ(text("EntryName_1"), QStringLiteral("Hall"));
    EXPECT_EQ(text("EntryGroupAddress_1"), QStringLiteral("2563"));
    EXPECT_EQ(text("EntryType_1"), QStringLiteral("0"));
    EXPECT_EQ(text("EntryDMXAddress_1"), QStringLiteral("12"));
    EXPECT_EQ(text("EntryName_2"), QStringLiteral("Porch, outside"));
    EXPECT_EQ(text("EntryType_2"), QStringLiteral("1"));
    EXPECT_EQ(text("EntryDMXAddress_2"), QStringLiteral("1024"));
    EXPECT_EQ(text("EntryName_3"), QString());
    EXPECT_EQ(text("EntryGroupAddress_3"), QStringLiteral("-1"));
    EXPECT_EQ(text("EntryType_3"), QStringLiteral("7"));
    EXPECT_EQ(text("EntryDMXAddress_3"), QStringLiteral("0"));
    // Nothing else: LastSendVal and slot 0 are not stored.
    QSettings raw(StoreFile(), QSettings::IniFormat);
    raw.beginGroup(QStringLiteral("Plugins/Varnell.out"));
    EXPECT_EQ(raw.childKeys().size(), 5 + 3 * 4) << qPrintable(raw.childKeys().join(u' '));

    f.DelayedStart = true;
    ASSERT_EQ(Save(f), std::nullopt);
    EXPECT_EQ(Stored(QStringLiteral("DelayedStart")), QStringLiteral("True"));
}

// Device numbers of several digits and numbers at both ends of the 32-bit range, written in
// plain decimal.
TEST_F(SaveTest, NumbersOfEveryWidthAreWrittenInDecimal) {
    Fields f = ThreeDevices();
    f.Devices = DeviceTable(12);
    f.Devices.Edit(10) = Device(QStringLiteral("Ten"), INT32_MIN, INT32_MAX, -10, 0);
    f.Devices.Edit(12) = Device(QStringLiteral("Twelve"), 1000000000, -999, 99, 0);
    ASSERT_EQ(Save(f), std::nullopt);

    const SettingsSection store(kApp, kSection);
    EXPECT_EQ(store.Read(QStringLiteral("EntryCount")), QStringLiteral("12"));
    EXPECT_EQ(store.Read(QStringLiteral("EntryGroupAddress_10")), QStringLiteral("-2147483648"));
    EXPECT_EQ(store.Read(QStringLiteral("EntryType_10")), QStringLiteral("2147483647"));
    EXPECT_EQ(store.Read(QStringLiteral("EntryDMXAddress_10")), QStringLiteral("-10"));
    EXPECT_EQ(store.Read(QStringLiteral("EntryName_12")), QStringLiteral("Twelve"));
    EXPECT_EQ(store.Read(QStringLiteral("EntryGroupAddress_12")), QStringLiteral("1000000000"));
    EXPECT_EQ(store.Read(QStringLiteral("EntryType_12")), QStringLiteral("-999"));
    EXPECT_EQ(store.Read(QStringLiteral("EntryDMXAddress_12")), QStringLiteral("99"));
    EXPECT_EQ(store.Read(QStringLiteral("EntryDMXAddress_11")), QStringLiteral("0"));

    Fields loaded;
    ASSERT_EQ(Load(loaded), std::nullopt);
    ASSERT_EQ(loaded.Devices.UpperBound(), 12);
    EXPECT_EQ(loaded.Devices[10].GroupAddress, INT32_MIN);
    EXPECT_EQ(loaded.Devices[10].Type, INT32_MAX);
    EXPECT_EQ(loaded.Devices[12].Name, QStringLiteral("Twelve"));
}

TEST_F(SaveTest, SavedFieldsLoadBackUnchanged) {
    Fields saved = ThreeDevices();
    saved.Server = QStringLiteral(" spaces, commas; @at \\ ") + QChar(0) + QStringLiteral("\n");
    saved.Devices.Edit(1).Name = QString::fromUtf16(u"K\u00fcche \"vorne\" = 1");
    ASSERT_EQ(Save(saved), std::nullopt);

    Fields loaded;
    ASSERT_EQ(Load(loaded), std::nullopt);
    EXPECT_EQ(loaded.Server, saved.Server);
    EXPECT_EQ(loaded.Port, saved.Port);
    EXPECT_EQ(loaded.Password, saved.Password);
    EXPECT_EQ(loaded.DelayedStart, saved.DelayedStart);
    ASSERT_EQ(loaded.Devices.UpperBound(), 3);
    for (std::int32_t k = 1; k <= 3; ++k) {
        VarnellDevice expected = saved.Devices[k];
        expected.LastSendVal = -1;
        EXPECT_EQ(loaded.Devices[k], expected) << "device " << k;
    }
}

TEST_F(SaveTest, ShrunkenTableKeepsTheKeysOfDevicesAboveTheCount) {
    Fields f;
    f.Devices = DeviceTable(5);
    for (std::int32_t k = 1; k <= 5; ++k) {
        f.Devices.Edit(k) = Device(QStringLiteral("dev %1").arg(k), 100 + k, typeDimmer, k, -1);
    }
    ASSERT_EQ(Save(f), std::nullopt);

    f.Devices.Resize(2);
    f.Devices.Edit(1).Name = QStringLiteral("renamed");
    ASSERT_EQ(Save(f), std::nullopt);

    EXPECT_EQ(Stored(QStringLiteral("EntryCount")), QStringLiteral("2"));
    EXPECT_EQ(Stored(QStringLiteral("EntryName_1")), QStringLiteral("renamed"));
    for (std::int32_t k = 3; k <= 5; ++k) {
        EXPECT_EQ(Stored(QStringLiteral("EntryName_%1").arg(k)), QStringLiteral("dev %1").arg(k));
        EXPECT_EQ(Stored(QStringLiteral("EntryGroupAddress_%1").arg(k)), QString::number(100 + k));
        EXPECT_EQ(Stored(QStringLiteral("EntryType_%1").arg(k)), QStringLiteral("0"));
        EXPECT_EQ(Stored(QStringLiteral("EntryDMXAddress_%1").arg(k)), QString::number(k));
    }

    Fields loaded;
    ASSERT_EQ(Load(loaded), std::nullopt);
    ASSERT_EQ(loaded.Devices.UpperBound(), 2);
    EXPECT_EQ(loaded.Devices[1].Name, QStringLiteral("renamed"));
    EXPECT_EQ(loaded.Devices[2].Name, QStringLiteral("dev 2"));
}

TEST_F(SaveTest, EmptyTableWritesCountZeroAndNoDeviceKeys) {
    Fields f;
    f.Devices = DeviceTable();
    ASSERT_EQ(Save(f), std::nullopt);
    EXPECT_EQ(Stored(QStringLiteral("EntryCount")), QStringLiteral("0"));
    EXPECT_EQ(Stored(QStringLiteral("EntryName_0")), std::nullopt);
    EXPECT_EQ(Stored(QStringLiteral("EntryName_1")), std::nullopt);
}

TEST_F(SaveTest, OtherSectionsOfTheFileSurviveASave) {
    Store({{QStringLiteral("Keep"), QStringLiteral("host value")}}, kApp,
          QStringLiteral("Host\\Window"));
    Store({{QStringLiteral("Keep"), QStringLiteral("ours, unknown")}});
    Fields f = ThreeDevices();
    ASSERT_EQ(Save(f), std::nullopt);
    EXPECT_EQ(Stored(QStringLiteral("Keep"), kApp, QStringLiteral("Host\\Window")),
              QStringLiteral("host value"));
    EXPECT_EQ(Stored(QStringLiteral("Keep")), QStringLiteral("ours, unknown"));
}

TEST_F(SaveTest, UnwritableStoreFailsWithTheFileNamedAndNoPassword) {
    QFile blocker(SettingsSection::Folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Fields f = ThreeDevices();
    const auto error = Save(f);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->number, 75);
    EXPECT_TRUE(error->description.contains(StoreFile())) << qPrintable(error->description);
    EXPECT_FALSE(error->description.contains(QStringLiteral("s3cret")));
}

TEST_F(SaveTest, FullDiskLeavesTheOldFileAsItWas) {
    Fields old = ThreeDevices();
    ASSERT_EQ(Save(old), std::nullopt);
    const QByteArray before = FileBytes(StoreFile());

    Fields f = ThreeDevices();
    f.Server = QString(20000, u's');
    f.Password = QStringLiteral("new-secret-password");
    std::optional<PluginError> error;
    {
        const FileSizeLimit limit(4096);
        error = Save(f);
    }
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->number, 75);
    EXPECT_FALSE(error->description.contains(QStringLiteral("new-secret-password")));
    EXPECT_EQ(FileBytes(StoreFile()), before);

    Fields loaded;
    ASSERT_EQ(Load(loaded), std::nullopt);
    EXPECT_EQ(loaded.Server, old.Server);
    EXPECT_EQ(loaded.Password, old.Password);
}

}  // namespace
