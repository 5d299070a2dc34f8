// The real module's Init and Term against a settings store that fails: a folder that
// cannot be written or a full disk at Term, and stored values or whole files that are
// damaged. The host gets the error of its call, nothing crashes, the password never shows
// in an error, and no stored byte is lost.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/SettingsStore.h"
#include "tests/faults/ModuleFaultSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/WaitFor.h"

namespace {

const QString kPassword = QStringLiteral("Zq9-secret-pass");

QStringList EntriesBelow(const QString& dir) {
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(dir).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

class SettingsFaultTest : public ModuleFaultTest {
  protected:
    // A complete store: the server, a plain-text password, many devices, and a section of
    // the host's own in the same file.
    static void StoreFullSettings(quint16 port, int devices) {
        std::vector<StoredDevice> table;
        for (int k = 1; k <= devices; ++k)
            table.push_back({2560 + k, k % 2, k == 1 ? 12 : 100 + k});
        StoreLink(port, table);
        Store({{QStringLiteral("PW"), kPassword}});
        Store({{QStringLiteral("Keep"), QStringLiteral("host value")}},
              QStringLiteral("Host\\Window"));
    }
};

// --- Term against a store that cannot be written ---

enum class Blocked { FolderIsAFile, FolderReadOnly, DiskFull };

void PrintTo(Blocked b, std::ostream* os) {
    *os << (b == Blocked::FolderIsAFile    ? "folder is a file"
            : b == Blocked::FolderReadOnly ? "read-only folder"
                                           : "disk full");
}

class TermBlocked : public SettingsFaultTest, public ::testing::WithParamInterface<Blocked> {};

TEST_P(TermBlocked, TermFailsToTheHostKeepsTheOldFileAndTheConnection) {
    if (GetParam() == Blocked::FolderReadOnly && ::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders; the other cases hold for root";
    FaultServer server;
    StoreFullSettings(server.Port(), 40);
    const QString folder = SettingsSection::Folder();
    const QByteArray before = FileBytes(StoreFile());
    ASSERT_GT(before.size(), 4096);

    DriverHandle driver;
    ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
    ASSERT_TRUE(driver.Enable().Bool());

    CallResult term;
    switch (GetParam()) {
        case Blocked::FolderIsAFile: {
            // The old file is moved aside with its folder; a regular file takes the folder's
            // place, so nothing can be created there, also for root.
            const QString aside = folder + QStringLiteral(".aside");
            ASSERT_TRUE(QDir().rename(folder, aside));
            WriteFile(folder, "not a folder");
            term = driver.Term();
            ASSERT_TRUE(QFile::remove(folder));
            ASSERT_TRUE(QDir().rename(aside, folder));
            break;
        }
        case Blocked::FolderReadOnly:
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
            term = driver.Term();
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            break;
        case Blocked::DiskFull: {
            const FileSizeLimit limit(before.size() / 2);
            term = driver.Term();
            break;
        }
    }
    ASSERT_TRUE(term.Failed());
    EXPECT_EQ(term.error.number, 75);
    EXPECT_FALSE(Description(term).contains(kPassword)) << Description(term).toStdString();
    EXPECT_EQ(FileBytes(StoreFile()), before);
    EXPECT_EQ(EntriesBelow(folder), QStringList{StoreFile().section(u'/', -1)});

    // Term ended before closing the socket: the connection still carries telegrams.
    EXPECT_TRUE(driver.SetChannel(12, 255).Bool());
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() == 3; }));
    EXPECT_EQ(server.Records().back(), QByteArray("1|2561|1"));

    // With the store writable again the next Term saves, the password now protected.
    EXPECT_FALSE(driver.Term().Bool());
    const QByteArray after = FileBytes(StoreFile());
    EXPECT_NE(after, before);
    EXPECT_EQ(after.indexOf(kPassword.toUtf8()), -1);
    EXPECT_EQ(SettingsSection(kApp, QStringLiteral("Host\\Window")).Read(QStringLiteral("Keep")),
              QStringLiteral("host value"));
    EXPECT_TRUE(WaitFor([&] { return !server.ClientConnected(); }));
}

INSTANTIATE_TEST_SUITE_P(Ways, TermBlocked,
                         ::testing::Values(Blocked::FolderIsAFile, Blocked::FolderReadOnly,
                                           Blocked::DiskFull));

// --- Damaged stored values ---

struct Damage {
    const char* key;
    const char* value;
    std::int32_t error;
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.key << "=\"" << d.value << '"';
}

class DamagedValue : public SettingsFaultTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedValue, InitFailsWithItsErrorAndTermLeavesTheFileAlone) {
    StoreFullSettings(7003, 3);
    Store({{QString::fromUtf8(GetParam().key), QString::fromUtf8(GetParam().value)}});
    const QByteArray before = FileBytes(StoreFile());

    DriverHandle driver;
    const CallResult init = driver.Init(kApp, kFile);
    ASSERT_TRUE(init.Failed());
    EXPECT_EQ(init.error.number, GetParam().error) << Description(init).toStdString();
    EXPECT_FALSE(Description(init).contains(kPassword));

    EXPECT_FALSE(driver.Term().Bool());
    EXPECT_EQ(FileBytes(StoreFile()), before);
    EXPECT_EQ(driver.PluginName().Text(), QStringLiteral("Varnell Plugin"));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DamagedValue,
    ::testing::Values(
        Damage{"Port", "abc", 13}, Damage{"Port", "", 13}, Damage{"Port", "2147483648", 6},
        Damage{"Port", "-2147483649", 6}, Damage{"Port", "1e10", 6},
        Damage{"DelayedStart", "yes", 13}, Damage{"DelayedStart", "", 13},
        Damage{"EntryCount", "many", 13}, Damage{"EntryCount", "4294967296", 6},
        Damage{"EntryCount", "-1", 9}, Damage{"EntryCount", "-2147483648", 9},
        Damage{"EntryCount", "32769", 7}, Damage{"EntryCount", "2147483647", 7},
        Damage{"EntryGroupAddress_2", "1/2/3", 13}, Damage{"EntryType_2", "9999999999", 6},
        Damage{"EntryDMXAddress_3", "twelve", 13}, Damage{"EntryDMXAddress_1", "", 13}));

// --- Files edited by hand ---

// As a user's editor saves it: a byte-order mark, CR LF and LF, comments with ";" and "#",
// blanks around "=", values with commas and semicolons in them, another section of the host.
QByteArray HandEditedFile(quint16 port) {
    return "\xEF\xBB\xBF; Lumetra settings, edited by hand\r\n"
           "# the plug-in\r\n"
           "[Plugins]\n"
           "Varnell.out.so\\Server = 127.0.0.1 \n"
           "Varnell.out.so\\Port=" +
           QByteArray::number(port) +
           "\n"
           "Varnell.out.so\\PW=abc, def\n"
           "Varnell.out.so\\DelayedStart =  False\n"
           "  ; two devices\n"
           "Varnell.out.so\\EntryCount=2\n"
           "Varnell.out.so\\EntryName_1=Hall ; left\n"
           "Varnell.out.so\\EntryGroupAddress_1=2563\n"
           "Varnell.out.so\\EntryType_1=0\n"
           "Varnell.out.so\\EntryDMXAddress_1=12\n"
           "Varnell.out.so\\EntryName_2=Stage, back\n"
           "Varnell.out.so\\EntryGroupAddress_2=2564\n"
           "Varnell.out.so\\EntryType_2=1\n"
           "Varnell.out.so\\EntryDMXAddress_2=12\n"
           "\n"
           "[Host]\n"
           "# the host's own\n"
           "Window\\Keep=a;b\n";
}

TEST_F(SettingsFaultTest, HandEditedFileRoundTripsThroughInitAndTermWithItsComments) {
    FaultServer server;
    const QByteArray edited = HandEditedFile(server.Port());
    WriteFile(StoreFile(), edited);

    DriverHandle driver;
    const CallResult init = driver.Init(kApp, kFile);
    ASSERT_FALSE(init.Failed()) << Description(init).toStdString();
    ASSERT_TRUE(driver.Enable().Bool());
    // The login carries the password as written, comma and blank included.
    ASSERT_TRUE(WaitFor([&] { return !server.Records().empty(); }));
    EXPECT_EQ(server.Records().front(), QByteArray("abc, def"));
    EXPECT_TRUE(driver.SetChannel(12, 255).Bool());
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() == 4; }));
    EXPECT_EQ(server.Records()[2], QByteArray("1|2563|100"));
    EXPECT_EQ(server.Records()[3], QByteArray("1|2564|1"));

    const CallResult term = driver.Term();
    ASSERT_FALSE(term.Failed()) << Description(term).toStdString();
    const QByteArray saved = FileBytes(StoreFile());
    // Every line stays as it was written except the password, now in protected form.
    const QList<QByteArray> before = edited.split('\n');
    const QList<QByteArray> after = saved.split('\n');
    ASSERT_EQ(after.size(), before.size()) << saved.constData();
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (before[i].contains("\\PW="))
            EXPECT_FALSE(after[i].contains("abc")) << after[i].constData();
        else
            EXPECT_EQ(after[i], before[i]);
    }
    EXPECT_EQ(SettingsSection(kApp, kSection).Read(QStringLiteral("EntryName_1")),
              QStringLiteral("Hall ; left"));
    EXPECT_EQ(SettingsSection(kApp, QStringLiteral("Host\\Window")).Read(QStringLiteral("Keep")),
              QStringLiteral("a;b"));

    // The next session reads the saved file, the protected password included.
    DriverHandle next;
    const CallResult again = next.Init(kApp, kFile);
    ASSERT_FALSE(again.Failed()) << Description(again).toStdString();
    ASSERT_TRUE(next.Enable().Bool());
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 6; }));
    EXPECT_EQ(server.Records()[4], QByteArray("abc, def"));
    EXPECT_FALSE(next.Term().Failed());
}

TEST_F(SettingsFaultTest, LineThatCannotBeReadFailsInitNamingFileAndLineAndTermWritesNothing) {
    QByteArray bytes = HandEditedFile(7003);
    bytes.replace("Varnell.out.so\\EntryType_1=0\n", "Varnell.out.so\\EntryType_1 0\n");
    WriteFile(StoreFile(), bytes);

    DriverHandle driver;
    const CallResult init = driver.Init(kApp, kFile);
    ASSERT_TRUE(init.Failed());
    EXPECT_EQ(init.error.number, 75);
    EXPECT_TRUE(Description(init).contains(StoreFile())) << Description(init).toStdString();
    EXPECT_TRUE(Description(init).contains(QStringLiteral("line 12")))
        << Description(init).toStdString();
    EXPECT_FALSE(driver.Term().Bool());
    EXPECT_EQ(FileBytes(StoreFile()), bytes);
    EXPECT_EQ(EntriesBelow(SettingsSection::Folder()), QStringList{StoreFile().section(u'/', -1)});
}

// --- Damaged files ---

QByteArray RandomBytes(int size) {
    QRandomGenerator random(20240607);
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random.bounded(256));
    return bytes;
}

QByteArray Utf16(const QByteArray& utf8) {
    const QString text = QChar(0xFEFF) + QString::fromUtf8(utf8);
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

struct DamagedFile {
    const char* name;
    QByteArray bytes;
};

void PrintTo(const DamagedFile& f, std::ostream* os) {
    *os << f.name;
}

const QByteArray kGoodFile =
    "[Plugins]\n"
    "Varnell.out.so\\Server=srv\n"
    "Varnell.out.so\\Port=99\n"
    "[Host]\n"
    "Window\\Keep=1\n";

class UnparsableFile : public SettingsFaultTest,
                       public ::testing::WithParamInterface<DamagedFile> {};

// A file the store cannot read completely: Init loads what it can (or fails), and the file is
// never written over, since what could not be read would be lost.
TEST_P(UnparsableFile, InitDoesNotCrashAndTermDoesNotWriteOverIt) {
    const QByteArray& bytes = GetParam().bytes;
    WriteFile(StoreFile(), bytes);

    DriverHandle driver;
    const CallResult init = driver.Init(kApp, kFile);
    if (init.Failed()) {
        EXPECT_EQ(init.error.number, 75) << Description(init).toStdString();
    }
    const CallResult term = driver.Term();
    if (!init.Failed()) {
        ASSERT_TRUE(term.Failed()) << "Term wrote over the damaged file";
        EXPECT_EQ(term.error.number, 75);
    }
    EXPECT_EQ(FileBytes(StoreFile()), bytes);
    EXPECT_EQ(driver.PluginName().Text(), QStringLiteral("Varnell Plugin"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnparsableFile,
    ::testing::Values(DamagedFile{"random_bytes", RandomBytes(64 * 1024)},
                      DamagedFile{"nul_bytes", QByteArray(1000, '\0')},
                      DamagedFile{"text_without_keys", "settings\nof some other kind\n"},
                      DamagedFile{"saved_as_utf16", Utf16(kGoodFile)},
                      DamagedFile{"unterminated_section", "[Plugins\nVarnell.out.so\\Server=srv\n"},
                      DamagedFile{"line_without_value", kGoodFile + "Window\\Lost\n"},
                      DamagedFile{"cut_inside_a_key",
                                  kGoodFile + "[Plugins]\nVarnell.out.so\\Delay"},
                      DamagedFile{"cut_inside_a_section_name", kGoodFile + "[Plu"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file cut short anywhere, as a crash of some other writer would leave it.
TEST_F(SettingsFaultTest, TruncatedFileIsReadAsFarAsItGoesAndNeverLosesMore) {
    StoreFullSettings(7003, 3);
    {
        DriverHandle driver;  // the file as Term writes it: the password protected
        ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
        ASSERT_FALSE(driver.Term().Bool());
    }
    const QByteArray whole = FileBytes(StoreFile());
    ASSERT_GT(whole.size(), 300);

    for (qsizetype cut = 0; cut < whole.size(); cut += 3) {
        SCOPED_TRACE(testing::Message()
                     << "cut at " << cut << ": \"" << whole.mid(cut - 20, 20).constData() << "|\"");
        // A store of its own per cut: the host's settings cache never mixes two of them.
        const QString app = QStringLiteral("Cut%1").arg(cut);
        const QString path = SettingsSection::FilePath(app);
        const QByteArray bytes = whole.left(cut);
        WriteFile(path, bytes);
        bool parses = false;
        QString hostValue;
        {
            const QString copy = path + QStringLiteral(".copy");
            WriteFile(copy, bytes);
            QSettings reader(copy, QSettings::IniFormat);
            reader.allKeys();  // parses every section
            parses = reader.status() == QSettings::NoError;
            hostValue = reader.value(QStringLiteral("Host/Window/Keep")).toString();
            QFile::remove(copy);
        }

        DriverHandle driver;
        const CallResult init = driver.Init(app, kFile);
        if (init.Failed()) {
            EXPECT_TRUE(init.error.number == 13 || init.error.number == 6 ||
                        init.error.number == 9 || init.error.number == 7 || init.error.number == 75)
                << init.error.number << ": " << Description(init).toStdString();
        }
        const CallResult term = driver.Term();
        if (init.Failed() || !parses) {
            EXPECT_EQ(FileBytes(path), bytes);
        } else {
            // Read as far as it goes and saved back: whatever the file held stays.
            EXPECT_FALSE(term.Failed()) << Description(term).toStdString();
            EXPECT_EQ(SettingsSection(app, QStringLiteral("Host\\Window"))
                          .Read(QStringLiteral("Keep"), QString()),
                      hostValue);
        }
    }
}

}  // namespace
