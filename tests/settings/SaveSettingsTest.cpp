// SaveSettings against a real settings file: the keys and texts it writes, a shrunken table,
// round trips through LoadSettings, and a store that cannot be written.
#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/PasswordProtection.h"
#include "settings/SettingsStore.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

using SaveTest = SettingsTest;

void WriteStoreFile(const QByteArray& bytes) {
    QDir().mkpath(SettingsSection::Folder());
    QFile file(SettingsSection::FilePath(kApp));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The file's inode and modification time: a rename puts a new inode in place, a write in
// place changes the time.
struct Identity {
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const Identity& o) const {
        return inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

Identity IdentityOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return {st.st_ino, st.st_mtim};
}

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

// Files as users keep them: every value reads as what the session holds, spelled otherwise
// than the plug-in would write it. A session that changes nothing writes nothing: the file
// keeps its bytes, its inode (no rename) and its modification time.
TEST_F(SaveTest, SessionThatChangedNothingLeavesTheFileUntouched) {
    const QByteArray pw = ProtectPassword(QStringLiteral("pw")).toUtf8();
    const std::vector<QByteArray> files = {
        "[Plugins]\r\n"
        "Varnell.out\\Server = knx.local \r\n"
        "Varnell.out\\Port=7003.5\r\n"
        "Varnell.out\\PW=" +
            pw +
            "\r\n"
            "Varnell.out\\DelayedStart=false\r\n"
            "Varnell.out\\EntryCount=+2\r\n"
            "Varnell.out\\EntryName_1=\"Hall\"\r\n"
            "Varnell.out\\EntryGroupAddress_1=2563.0\r\n"
            "Varnell.out\\EntryType_1= 1e0\r\n"
            "Varnell.out\\EntryDMXAddress_1=12\r\n"
            "Varnell.out\\EntryName_2=Porch, back ; outside\r\n"
            "Varnell.out\\EntryGroupAddress_2=-0\r\n"
            "Varnell.out\\EntryType_2=0\r\n"
            "Varnell.out\\EntryDMXAddress_2=1\r\n"
            "Varnell.out\\EntryName_3=left over\r\n",
        "\xEF\xBB\xBF; mine\n"
        "[ Plugins ] ; the plug-in\n"
        "Varnell.out\\Server=knx.local\n"
        "Varnell.out\\Port=7004\n"
        "Varnell.out\\DelayedStart=0\n"
        "[Host]\n"
        "x=1\n"
        "[Plugins]\n"
        "Varnell.out\\PW=" +
            pw +
            "\n"
            "Varnell.out\\EntryCount=2\n"
            "Varnell.out\\EntryName_1=Hall\n"
            "Varnell.out\\EntryGroupAddress_1=2563\n"
            "Varnell.out\\EntryType_1=1\n"
            "Varnell.out\\EntryDMXAddress_1=12\n"
            "Varnell.out\\EntryName_2=\"Porch, back ; outside\"\n"
            "Varnell.out\\EntryGroupAddress_2=0\n"
            "Varnell.out\\EntryType_2=0\n"
            "Varnell.out\\EntryDMXAddress_2=1",
    };
    for (const QByteArray& bytes : files) {
        SCOPED_TRACE(bytes.constData());
        WriteStoreFile(bytes);
        const Identity before = IdentityOf(StoreFile());
        Fields f;
        ASSERT_EQ(Load(f), std::nullopt);
        EXPECT_EQ(f.Port, 7004);
        EXPECT_EQ(f.Password, QStringLiteral("pw"));
        ASSERT_EQ(f.Devices.UpperBound(), 2);
        EXPECT_EQ(f.Devices[2].Name, QStringLiteral("Porch, back ; outside"));
        ASSERT_EQ(Save(f), std::nullopt);
        EXPECT_EQ(FileBytes(StoreFile()), bytes);
        EXPECT_TRUE(IdentityOf(StoreFile()) == before) << "the file was written again";
        EXPECT_EQ(EntriesBelow(SettingsSection::Folder()),
                  QStringList{QStringLiteral("Lumetra.ini")});
    }
}

// No session changes the rate, so a save never writes it: an absent key stays absent (the
// default, no limit), and a stored one keeps its text, also when another program changed it
// after the load.
TEST_F(SaveTest, TheRateKeyIsLeftAsTheFileHasIt) {
    Fields f = ThreeDevices();
    ASSERT_EQ(Save(f), std::nullopt);
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.MaxTelegramsPerSecond, 0);
    ASSERT_EQ(Save(f), std::nullopt);
    EXPECT_EQ(Stored(QStringLiteral("MaxTelegramsPerSecond")), std::nullopt);

    Store({{QStringLiteral("MaxTelegramsPerSecond"), QStringLiteral("40.0")}});
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.MaxTelegramsPerSecond, 40);
    Store({{QStringLiteral("MaxTelegramsPerSecond"), QStringLiteral("25")}});
    f.Port = 7100;  // the session changed something else
    ASSERT_EQ(Save(f), std::nullopt);
    EXPECT_EQ(Stored(QStringLiteral("MaxTelegramsPerSecond")), QStringLiteral("25"));
    EXPECT_EQ(Stored(QStringLiteral("Port")), QStringLiteral("7100"));
}

TEST_F(SaveTest, UnchangedPasswordKeepsItsProtectedForm) {
    Fields f = ThreeDevices();
    ASSERT_EQ(Save(f), std::nullopt);
    const std::optional<QString> first = Stored(QStringLiteral("PW"));
    ASSERT_TRUE(first && first->startsWith(QStringView(kProtectedMarker)));

    // Another session with the same password, and other changes: the stored form stays.
    Fields next;
    ASSERT_EQ(Load(next), std::nullopt);
    next.Server = QStringLiteral("changed.example");
    ASSERT_EQ(Save(next), std::nullopt);
    EXPECT_EQ(Stored(QStringLiteral("PW")), first);
    EXPECT_EQ(Stored(QStringLiteral("Server")), QStringLiteral("changed.example"));

    // A new password gets a new protected form; so does a plain-text one typed into the file.
    next.Password = QStringLiteral("other");
    ASSERT_EQ(Save(next), std::nullopt);
    const std::optional<QString> second = Stored(QStringLiteral("PW"));
    ASSERT_TRUE(second && second->startsWith(QStringView(kProtectedMarker)));
    EXPECT_NE(second, first);
    EXPECT_EQ(OpenPassword(*second).password, QStringLiteral("other"));
    Store({{QStringLiteral("PW"), QStringLiteral("other")}});
    Fields plain;
    ASSERT_EQ(Load(plain), std::nullopt);
    ASSERT_EQ(Save(plain), std::nullopt);
    const std::optional<QString> third = Stored(QStringLiteral("PW"));
    ASSERT_TRUE(third && third->startsWith(QStringView(kProtectedMarker)));
    EXPECT_EQ(OpenPassword(*third).password, QStringLiteral("other"));
}

// A CR LF file stays CR LF: changed lines keep their ends, added lines take the file's.
TEST_F(SaveTest, ChangesToACrLfFileKeepItCrLf) {
    WriteStoreFile(
        "; mine\r\n"
        "[Plugins]\r\n"
        "Varnell.out\\Server=old\r\n"
        "Varnell.out\\EntryCount=0\r\n"
        "[Host]\r\n"
        "x=1\r\n");
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    f.Server = QStringLiteral("new");
    f.Devices = DeviceTable(1);
    f.Devices.Edit(1) = Device(QStringLiteral("Hall"), 2563, typeDimmer, 12, -1);
    ASSERT_EQ(Save(f), std::nullopt);
    const QByteArray saved = FileBytes(StoreFile());
    EXPECT_TRUE(
        saved.startsWith("; mine\r\n"
                         "[Plugins]\r\n"
                         "Varnell.out\\Server=new\r\n"
                         "Varnell.out\\EntryCount=1\r\n"
                         "Varnell.out\\Port=7003\r\n"
                         "Varnell.out\\PW="))
        << saved.constData();
    EXPECT_TRUE(
        saved.endsWith("Varnell.out\\EntryDMXAddress_1=12\r\n"
                       "[Host]\r\n"
                       "x=1\r\n"))
        << saved.constData();
    EXPECT_EQ(saved.count("\n"), saved.count("\r\n")) << saved.constData();
    EXPECT_EQ(saved.count("[Plugins]"), 1);
}

}  // namespace
