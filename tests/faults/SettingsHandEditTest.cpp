// The real module's Init and Term on settings files as users keep them: edited by hand
// (blanks in section brackets, a comment after them, a section in two blocks, values in
// quotes, values that cannot be used), linked from a dotfiles folder, or left alone by a
// session that changed nothing. Init reads what the user meant, Term changes only what it
// must, where it stands, and never loses a byte of the rest.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/SettingsStore.h"
#include "tests/faults/ModuleFaultSupport.h"
#include "tests/support/WaitFor.h"

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray Port(const FaultServer& server) {
    return QByteArray::number(server.Port());
}

// A session: Init, Enable (login and ping), one level on channel 12, Term. Returns the
// records the server received.
std::vector<QByteArray> Session(FaultServer& server, std::size_t expected) {
    DriverHandle driver;
    const CallResult init = driver.Init(kApp, kFile);
    EXPECT_FALSE(init.Failed()) << Description(init).toStdString();
    EXPECT_TRUE(driver.Enable().Bool());
    EXPECT_TRUE(driver.SetChannel(12, 255).Bool());
    EXPECT_TRUE(WaitFor([&] { return server.Records().size() >= expected; }))
        << server.Records().size() << " records";
    const CallResult term = driver.Term();
    EXPECT_FALSE(term.Failed()) << Description(term).toStdString();
    return server.Records();
}

using HandEditedSettings = ModuleFaultTest;

// "[ Plugins ]" and "[Plugins] ; note" are the plug-in's section: Init reads the server, the
// password and the devices from it, and Term saves into it instead of adding a second block
// of defaults (which, once the brackets were mended, would have won over the user's keys).
TEST_F(HandEditedSettings, SectionWithBlanksOrACommentIsThePluginsSection) {
    for (const QByteArray header : {"[ Plugins ]", "[Plugins] ; the plug-in", "[\tPlugins ]#x"}) {
        SCOPED_TRACE(header.constData());
        FaultServer server;
        const QByteArray edited = "; mine\n" + header +
                                  "\n"
                                  "Varnell.out.so\\Server=127.0.0.1\n"
                                  "Varnell.out.so\\Port=" +
                                  Port(server) +
                                  "\n"
                                  "Varnell.out.so\\PW=pass word\n"
                                  "Varnell.out.so\\DelayedStart=False\n"
                                  "Varnell.out.so\\EntryCount=1\n"
                                  "Varnell.out.so\\EntryName_1=Hall\n"
                                  "Varnell.out.so\\EntryGroupAddress_1=2563\n"
                                  "Varnell.out.so\\EntryType_1=0\n"
                                  "Varnell.out.so\\EntryDMXAddress_1=12\n"
                                  "[Host]\n"
                                  "Keep=1\n";
        WriteFile(StoreFile(), edited);
        const std::vector<QByteArray> records = Session(server, 3);
        ASSERT_GE(records.size(), 3u);
        EXPECT_EQ(records[0], QByteArray("pass word"));
        EXPECT_EQ(records[2], QByteArray("1|2563|100"));
        // Only the password's line changed (now protected), where it stood.
        const QList<QByteArray> before = edited.split('\n');
        const QList<QByteArray> after = FileBytes(StoreFile()).split('\n');
        ASSERT_EQ(after.size(), before.size()) << FileBytes(StoreFile()).constData();
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (before[i].contains("\\PW="))
                EXPECT_TRUE(after[i].contains("\\PW=\"varnell-secretbox:1:") ||
                            after[i].contains("\\PW=varnell-secretbox:1:"))
                    << after[i].constData();
            else
                EXPECT_EQ(after[i], before[i]);
        }
    }
}

// A section written in two blocks is read as one, and saved as one: keys stay in the block
// that holds them, a key Term adds goes to the first block, and no third block appears.
TEST_F(HandEditedSettings, SectionInTwoBlocksIsReadAndSavedAsOne) {
    FaultServer server;
    WriteFile(StoreFile(),
              "[Plugins]\n"
              "Varnell.out.so\\Server=127.0.0.1\n"
              "Varnell.out.so\\Port=" +
                  Port(server) +
                  "\n"
                  "[Host]\n"
                  "Keep=1\n"
                  "[Plugins]\n"
                  "Varnell.out.so\\PW=pw\n"
                  "Varnell.out.so\\DelayedStart=False\n"
                  "Varnell.out.so\\EntryCount=1\n"
                  "Varnell.out.so\\EntryGroupAddress_1=2563\n"
                  "Varnell.out.so\\EntryDMXAddress_1=12\n");
    const std::vector<QByteArray> records = Session(server, 3);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0], QByteArray("pw"));
    EXPECT_EQ(records[2], QByteArray("1|2563|100"));
    const QByteArray after = FileBytes(StoreFile());
    EXPECT_EQ(after.count("[Plugins]"), 2) << after.constData();
    const QList<QByteArray> lines = after.split('\n');
    const auto at = [&](const QByteArray& start) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith(start))
                return i;
        }
        return qsizetype(-1);
    };
    // The keys Term adds (the device's name and type were absent) go to the first block,
    // after its last key.
    EXPECT_EQ(at("Varnell.out.so\\EntryName_1="), at("Varnell.out.so\\Port=") + 1)
        << after.constData();
    EXPECT_EQ(at("Varnell.out.so\\EntryType_1=0"), at("Varnell.out.so\\EntryName_1=") + 1);
    EXPECT_EQ(at("[Host]"), at("Varnell.out.so\\EntryType_1=") + 1);
    EXPECT_EQ(at("Keep=1"), at("[Host]") + 1);
    // The password is rewritten in the second block, where it stood.
    EXPECT_GT(at("Varnell.out.so\\PW="), at("Keep=1"));
    EXPECT_TRUE(lines[at("Varnell.out.so\\PW=")].contains("varnell-secretbox:1:"));
    EXPECT_EQ(at("Varnell.out.so\\DelayedStart=False"), at("Varnell.out.so\\PW=") + 1);

    // The next session reads the saved file the same way, and changes nothing.
    const QByteArray saved = FileBytes(StoreFile());
    server.ClearReceived();
    Session(server, 3);
    EXPECT_EQ(FileBytes(StoreFile()), saved);
}

// Quotes typed around a value are not part of it: the server name and the password are
// used without them, and the password Term protects is the one without quotes.
TEST_F(HandEditedSettings, ValuesInQuotesAreUsedWithoutThem) {
    FaultServer server;
    WriteFile(StoreFile(),
              "[Plugins]\r\n"
              "Varnell.out.so\\Server=\"127.0.0.1\"\r\n"
              "Varnell.out.so\\Port=\"" +
                  Port(server) +
                  "\"\r\n"
                  "Varnell.out.so\\PW=\"secret, \\\"quoted\\\"\"\r\n"
                  "Varnell.out.so\\DelayedStart=\"False\"\r\n"
                  "Varnell.out.so\\EntryCount=1\r\n"
                  "Varnell.out.so\\EntryGroupAddress_1=2563\r\n"
                  "Varnell.out.so\\EntryDMXAddress_1=12\r\n");
    std::vector<QByteArray> records = Session(server, 3);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0], QByteArray("secret, \"quoted\""));
    EXPECT_EQ(records[2], QByteArray("1|2563|100"));
    const QByteArray saved = FileBytes(StoreFile());
    EXPECT_TRUE(saved.contains("Varnell.out.so\\Server=\"127.0.0.1\"\r\n")) << saved.constData();
    EXPECT_EQ(saved.indexOf("secret,"), -1) << saved.constData();
    // New lines follow the file's CR LF.
    EXPECT_EQ(saved.count("\n"), saved.count("\r\n")) << saved.constData();

    server.ClearReceived();
    records = Session(server, 3);
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0], QByteArray("secret, \"quoted\""));
}

// Values that read but cannot be used: Init fails with the number it always had, and the
// description says where the value is and what would be allowed.
TEST_F(HandEditedSettings, UnusableValueIsNamedWithFileLineAndWhatIsAllowed) {
    struct Case {
        QByteArray line;
        std::int32_t error;
        QString parts;  // "|"-separated parts of the description
    };
    const std::vector<Case> cases = {
        {"Varnell.out.so\\Port=7003 ; default", 13,
         "Type mismatch: |line 3, key Varnell.out.so\\Port in [Plugins]|\"7003 ; default\"|"
         "allowed: a whole number from -2147483648 to 2147483647"},
        {"Varnell.out.so\\EntryDMXAddress_137=12 ; was 11", 13,
         "line 3, key Varnell.out.so\\EntryDMXAddress_137 in [Plugins]|\"12 ; was 11\"|allowed:"},
        {"Varnell.out.so\\EntryCount=40000", 7,
         "Out of memory: |line 3, key Varnell.out.so\\EntryCount in [Plugins]|\"40000\"|"
         "at most 32768|allowed: a device count from 0 to 32768"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        const QByteArray bytes = "[Plugins]\nVarnell.out.so\\EntryCount=200\n" + c.line + '\n';
        WriteFile(StoreFile(), bytes);
        DriverHandle driver;
        const CallResult init = driver.Init(kApp, kFile);
        ASSERT_TRUE(init.Failed());
        EXPECT_EQ(init.error.number, c.error);
        const QString text = Description(init);
        EXPECT_TRUE(text.contains(QStringLiteral("settings file \"%1\"").arg(StoreFile())))
            << text.toStdString();
        for (const QString& part : c.parts.split(u'|'))
            EXPECT_TRUE(text.contains(part))
                << text.toStdString() << "\n lacks " << part.toStdString();
        EXPECT_FALSE(driver.Term().Bool());
        EXPECT_EQ(FileBytes(StoreFile()), bytes);
    }
}

// A session that changed nothing leaves the file as it was: same bytes, and not written at
// all (same inode, same modification time), the protected password with its nonce.
TEST_F(HandEditedSettings, SessionThatChangedNothingDoesNotWriteTheFile) {
    FaultServer server;
    StoreLink(server.Port(), {{2563, 0, 12}, {2564, 1, 12}});
    Store({{QStringLiteral("PW"), QStringLiteral("pw")}});
    Session(server, 4);  // protects the password
    const QByteArray saved = FileBytes(StoreFile());
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(StoreFile()).constData(), &before), 0);

    server.ClearReceived();
    const std::vector<QByteArray> records = Session(server, 4);
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0], QByteArray("pw"));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(StoreFile()).constData(), &after), 0);
    EXPECT_EQ(FileBytes(StoreFile()), saved);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// A hard link cannot be kept by an atomic save: the saved file is a new file under the
// settings file's name, and the other name keeps what the file held before.
TEST_F(HandEditedSettings, HardLinkedFileIsReplacedUnderItsNameOnly) {
    const QByteArray stored = "[Plugins]\nVarnell.out.so\\Server=srv\nVarnell.out.so\\PW=pw\n";
    WriteFile(StoreFile(), stored);
    const QString other = home_.Root() + QStringLiteral("/other-name.ini");
    ASSERT_EQ(
        ::link(QFile::encodeName(StoreFile()).constData(), QFile::encodeName(other).constData()),
        0);
    DriverHandle driver;
    ASSERT_FALSE(driver.Init(kApp, kFile).Failed());
    const CallResult term = driver.Term();
    ASSERT_FALSE(term.Failed()) << Description(term).toStdString();
    EXPECT_TRUE(FileBytes(StoreFile()).contains("varnell-secretbox:1:"));
    EXPECT_EQ(FileBytes(other), stored);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(StoreFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

// --- A settings file linked from elsewhere (dotfiles kept in a repository) ---

enum class Link { Absolute, Relative, Chain, Dangling };

void PrintTo(Link l, std::ostream* os) {
    *os << (l == Link::Absolute   ? "absolute"
            : l == Link::Relative ? "relative"
            : l == Link::Chain    ? "chain"
                                  : "dangling");
}

class LinkedSettings : public ModuleFaultTest, public ::testing::WithParamInterface<Link> {};

// Term writes the file the link leads to, atomically in that file's folder, and the link
// stays as the user made it.
TEST_P(LinkedSettings, TermWritesTheLinkedFileAndKeepsTheLink) {
    FaultServer server;
    const QString dotfiles = home_.Root() + QStringLiteral("/dotfiles");
    const QString target = dotfiles + QStringLiteral("/lumetra.ini");
    ASSERT_TRUE(QDir().mkpath(dotfiles));
    ASSERT_TRUE(QDir().mkpath(SettingsSection::Folder()));
    WriteFile(dotfiles + QStringLiteral("/README"), "my dotfiles\n");
    const QByteArray stored =
        "[Plugins]\nVarnell.out.so\\Server=127.0.0.1\nVarnell.out.so\\Port=" + Port(server) +
        "\nVarnell.out.so\\PW=pw\n";
    if (GetParam() != Link::Dangling)
        WriteFile(target, stored);
    const QByteArray link = QFile::encodeName(StoreFile());
    QByteArray linkText;
    switch (GetParam()) {
        case Link::Absolute:
        case Link::Dangling:
            linkText = QFile::encodeName(target);
            break;
        case Link::Relative:
            linkText = "../../dotfiles/lumetra.ini";
            break;
        case Link::Chain:
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                                QFile::encodeName(dotfiles + "/current.ini").constData()),
                      0);
            linkText = "../../dotfiles/current.ini";
            break;
    }
    ASSERT_EQ(::symlink(linkText.constData(), link.constData()), 0);

    DriverHandle driver;
    ASSERT_FALSE(driver.Init(kApp, kFile).Failed());
    if (GetParam() != Link::Dangling) {
        ASSERT_TRUE(driver.Enable().Bool());
        ASSERT_TRUE(WaitFor([&] { return !server.Records().empty(); }));
        EXPECT_EQ(server.Records()[0], QByteArray("pw"));
    }
    const CallResult term = driver.Term();
    ASSERT_FALSE(term.Failed()) << Description(term).toStdString();

    // The link is still a link, with the same text.
    struct stat st {};
    ASSERT_EQ(::lstat(link.constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char text[4096];
    const ssize_t size = ::readlink(link.constData(), text, sizeof text);
    EXPECT_EQ(QByteArray(text, size > 0 ? size : 0), linkText);
    // The linked file holds the saved settings; nothing else changed in either folder.
    const QByteArray saved = FileBytes(target);
    if (GetParam() != Link::Dangling) {
        EXPECT_TRUE(saved.contains(QByteArray("Varnell.out.so\\PW=") +
                                   (saved.contains("PW=\"") ? "\"" : "") + "varnell-secretbox:1:"))
            << saved.constData();
        EXPECT_TRUE(saved.startsWith("[Plugins]\nVarnell.out.so\\Server=127.0.0.1\n"));
    } else {
        // A new file: the settings Init read (an empty password stays absent).
        EXPECT_TRUE(saved.contains("Varnell.out.so\\Server=localhost\n")) << saved.constData();
        EXPECT_FALSE(saved.contains("PW=")) << saved.constData();
    }
    EXPECT_EQ(FileBytes(dotfiles + QStringLiteral("/README")), QByteArray("my dotfiles\n"));
    QStringList expected = {QStringLiteral("README"), QStringLiteral("lumetra.ini")};
    if (GetParam() == Link::Chain)
        expected.insert(1, QStringLiteral("current.ini"));
    EXPECT_EQ(Entries(dotfiles), expected);
    EXPECT_EQ(Entries(SettingsSection::Folder()), QStringList{QStringLiteral("Lumetra.ini")});
    EXPECT_EQ(SettingsSection(kApp, kSection).Read(QStringLiteral("Server")),
              QString::fromLatin1(GetParam() == Link::Dangling ? "localhost" : "127.0.0.1"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkedSettings,
                         ::testing::Values(Link::Absolute, Link::Relative, Link::Chain,
                                           Link::Dangling),
                         [](const auto& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

}  // namespace
