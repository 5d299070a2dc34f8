// The settings store on a real INI file: absent keys, exact round trips, nothing written
// before Commit, names that try to leave the folder or the section, and failed commits.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

#include <gtest/gtest.h>

#include "runtime/IniDocument.h"
#include "settings/SettingsStore.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

using StoreTest = SettingsTest;

// Commits store with the process's file size limited to bytes: the commit must fail with
// error 75 naming file.
void ExpectCommitFailsUnderSizeLimit(SettingsSection& store, long long bytes, const QString& file) {
    const FileSizeLimit limit(bytes);
    try {
        store.Commit();
        FAIL() << "Commit succeeded";
    } catch (const PluginError& e) {
        EXPECT_EQ(e.number, 75);
        EXPECT_TRUE(e.description.contains(file)) << qPrintable(e.description);
    }
}

TEST_F(StoreTest, AbsentKeyYieldsTheCallersDefaultAndCreatesNothing) {
    SettingsSection store(kApp, kSection);
    EXPECT_EQ(store.Read(QStringLiteral("Server")), std::nullopt);
    EXPECT_EQ(store.Read(QStringLiteral("Server"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    EXPECT_FALSE(QFileInfo::exists(SettingsSection::Folder()));
}

TEST_F(StoreTest, FileLivesInTheAppSettingsFolderOfXdgConfigHome) {
    EXPECT_EQ(StoreFile(), home_.ConfigHome() + QStringLiteral("/app-settings/Lumetra.ini"));
    Store({{QStringLiteral("Server"), QStringLiteral("srv")}});
    EXPECT_TRUE(QFileInfo(StoreFile()).isFile());

    // The section has two levels: group "Plugins", then the plug-in file's name.
    QSettings raw(StoreFile(), QSettings::IniFormat);
    EXPECT_EQ(raw.childGroups(), QStringList{QStringLiteral("Plugins")});
    EXPECT_EQ(raw.value(QStringLiteral("Plugins/Varnell.out/Server")).toString(),
              QStringLiteral("srv"));
}

TEST_F(StoreTest, WritesReachTheFileOnlyAtCommitAndAreSeenBeforeIt) {
    {
        SettingsSection store(kApp, kSection);
        store.Write(QStringLiteral("Server"), QStringLiteral("pending"));
        EXPECT_EQ(store.Read(QStringLiteral("Server")), QStringLiteral("pending"));
        EXPECT_FALSE(QFileInfo::exists(StoreFile()));
    }
    EXPECT_FALSE(QFileInfo::exists(StoreFile()));
    EXPECT_EQ(Stored(QStringLiteral("Server")), std::nullopt);
}

TEST_F(StoreTest, RemoveDeletesOnlyThatKey) {
    Store({{QStringLiteral("A"), QStringLiteral("1")}, {QStringLiteral("B"), QStringLiteral("2")}});
    SettingsSection store(kApp, kSection);
    store.Remove(QStringLiteral("A"));
    EXPECT_EQ(store.Read(QStringLiteral("A")), std::nullopt);
    store.Commit();
    EXPECT_EQ(Stored(QStringLiteral("A")), std::nullopt);
    EXPECT_EQ(Stored(QStringLiteral("B")), QStringLiteral("2"));
}

TEST_F(StoreTest, AnyTextReadsBackExactlyFromTheFile) {
    const QStringList values = {
        QString(),
        QStringLiteral(" lead and trail "),
        QStringLiteral("a,b"),
        QStringLiteral("a, b,"),
        QStringLiteral(","),
        QStringLiteral("a;b=c"),
        QStringLiteral("\"quoted\""),
        QStringLiteral("back\\slash\\"),
        QStringLiteral("@Variant(x)"),
        QStringLiteral("@"),
        QStringLiteral("tab\tline\nreturn\rend"),
        QString(QChar(0)) + QStringLiteral("after nul"),
        QStringLiteral("\x01\x1f"
                       "9"),
        QStringLiteral("[Section]"),
        QStringLiteral("; not a comment"),
        QStringLiteral("%41%"),
        QString::fromUtf16(u"\u00fcmlaut \u65e5\u672c \U0001F600"),
        QStringLiteral("True"),
    };
    {
        SettingsSection store(kApp, kSection);
        for (int i = 0; i < values.size(); ++i)
            store.Write(QStringLiteral("K%1").arg(i), values[i]);
        store.Commit();
    }
    // Read a byte copy under another application name, so the values come from the bytes on
    // disk rather than from anything this process remembers.
    QDir().mkpath(SettingsSection::Folder());
    ASSERT_TRUE(QFile::copy(StoreFile(), StoreFile(QStringLiteral("Copy"))));
    const SettingsSection copy(QStringLiteral("Copy"), kSection);
    for (int i = 0; i < values.size(); ++i) {
        EXPECT_EQ(copy.Read(QStringLiteral("K%1").arg(i)), values[i]) << "value " << i;
    }
}

TEST_F(StoreTest, UnpairedSurrogateIsReplacedRatherThanFailingTheCommit) {
    // Not text UTF-8 can hold; Qt's conversion turns it into "?".
    Store({{QStringLiteral("K"), QString(QChar(0xD800)) + QStringLiteral("x")}});
    EXPECT_EQ(Stored(QStringLiteral("K")), QStringLiteral("?x"));
}

// A commit that only adds keys the file does not hold copies their lines as they are; any
// other commit writes each change through the document's general encoders. Both must give
// the same bytes for every key and value, and each value must read back as written.
TEST_F(StoreTest, KeysAddedAtOnceGiveTheBytesOfTheGeneralPath) {
    const QStringList names = {
        QStringLiteral("Plain_1"),
        QStringLiteral("with space"),
        QStringLiteral("\u00dcn\u00ef"),
        QStringLiteral("a/b"),
        QStringLiteral("semi;colon"),
        QStringLiteral("eq=uals"),
        QString(),
        QStringLiteral(".dot"),
        QStringLiteral("pct%41"),
        QStringLiteral("\"q\""),
        QStringLiteral("back\\slash"),
        QStringLiteral("tab\tkey"),
        QStringLiteral("\u65e5"),
    };
    const QStringList values = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral(" lead"),
        QStringLiteral("trail "),
        QStringLiteral(" "),
        QStringLiteral("a;b"),
        QStringLiteral("a=b"),
        QStringLiteral("Lamp 3, hall"),
        QStringLiteral("\"q\""),
        QStringLiteral("back\\slash"),
        QStringLiteral("tab\tx"),
        QStringLiteral("line\nbreak\r"),
        QString(QChar(0)) + QStringLiteral("1"),
        QStringLiteral("\x01\x1f"),
        QStringLiteral("del\x7f"),
        QStringLiteral("@x"),
        QStringLiteral("@"),
        QStringLiteral("x@"),
        QStringLiteral("K\u00fcche, 1"),
        QStringLiteral(" \u00fc "),
        QStringLiteral("\u00df"),
        QString::fromUtf16(u"\u65e5\u672c \U0001F600"),
        QStringLiteral("\u00a0nbsp\u0085"),
        QString(QChar(0xD800)) + QStringLiteral("x"),
        QStringLiteral("x") + QChar(0xDC00),
        QStringLiteral("; not a comment"),
        QStringLiteral("[Section]"),
    };
    // Every value under several kinds of name, each name once (its index keeps it apart).
    std::vector<std::pair<QString, QString>> changes;
    for (int i = 0; i < values.size(); ++i) {
        for (int j = 0; j < 3; ++j) {
            const QString& name = names[(i * 3 + j) % names.size()];
            changes.emplace_back(name + QString::number(i * 3 + j), values[i]);
        }
    }
    const QString twice = names[2] + QStringLiteral("twice");
    const auto commit = [&](const QString& app, bool otherPath) {
        SettingsSection store(app, kSection);
        if (otherPath)
            store.Write(twice, QStringLiteral("first, then replaced"));
        else
            store.Write(twice, values.back());
        for (const auto& [key, value] : changes)
            store.Write(key, value);
        if (otherPath) {
            // A key written twice and the removal of a key the file does not hold: both take
            // the general path, neither changes what the file holds.
            store.Write(twice, values.back());
            store.Remove(QStringLiteral("Never written"));
        }
        store.Commit();
        return FileBytes(StoreFile(app));
    };
    const QByteArray atOnce = commit(QStringLiteral("AtOnce"), false);
    const QByteArray general = commit(QStringLiteral("General"), true);
    EXPECT_EQ(atOnce, general);
    // The values beyond ASCII that need no escape stand in the file in UTF-8, as Qt encodes
    // them.
    for (const QString& value : values) {
        const QByteArray utf8 = value.toUtf8();
        if (utf8.size() != value.size() && rt::IniDocument::EncodeValue(value).contains(utf8)) {
            EXPECT_TRUE(atOnce.contains(utf8)) << qPrintable(value);
        }
    }
    EXPECT_EQ(atOnce.count('\n'), static_cast<qsizetype>(changes.size()) + 2);

    // Read back from the bytes on disk by a section of its own: what UTF-8 holds of each value.
    const SettingsSection read(QStringLiteral("AtOnce"), kSection);
    for (const auto& [key, value] : changes)
        EXPECT_EQ(read.Read(key), QString::fromUtf8(value.toUtf8())) << qPrintable(key);
    EXPECT_EQ(read.Read(twice), values.back());

    // Into a file that holds one of the keys already (the general path), the rest land as in
    // the new file, after the kept lines; the key held is rewritten in place.
    QDir().mkpath(SettingsSection::Folder());
    {
        QFile file(StoreFile(QStringLiteral("Held")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("; hand-written\n[Plugins]\nOther\\Key=1\nVarnell.out\\Plain_10=old\n");
    }
    const QByteArray held = commit(QStringLiteral("Held"), false);
    // changes[0] is Plain_10, written with the empty value.
    const QByteArray heldLine = "Varnell.out\\Plain_10=\n";
    QByteArray added = atOnce;
    ASSERT_TRUE(added.startsWith("[Plugins]\n"));
    ASSERT_TRUE(added.contains(heldLine));
    added.remove(0, 10);
    added.replace(heldLine, QByteArray());
    EXPECT_EQ(held, "; hand-written\n[Plugins]\nOther\\Key=1\n" + heldLine + added);
}

TEST_F(StoreTest, HandEditedListValueReadsAsItsText) {
    QDir().mkpath(SettingsSection::Folder());
    QFile file(StoreFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Plugins]\nVarnell.out\\Server=a,b\n");
    file.close();
    EXPECT_EQ(Stored(QStringLiteral("Server")), QStringLiteral("a,b"));
}

TEST_F(StoreTest, LineThatCannotBeReadFailsReadAndCommitNamingFileAndLine) {
    QDir().mkpath(SettingsSection::Folder());
    const QByteArray bytes = "[Plugins]\nVarnell.out\\Server=srv\n; note\nVarnell.out\\Port 7003\n";
    {
        QFile file(StoreFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const auto expectLine4 = [&](const PluginError& e) {
        EXPECT_EQ(e.number, 75);
        EXPECT_TRUE(e.description.contains(StoreFile())) << qPrintable(e.description);
        EXPECT_TRUE(e.description.contains(QStringLiteral("line 4"))) << qPrintable(e.description);
    };
    SettingsSection store(kApp, kSection);
    try {
        store.Read(QStringLiteral("Server"));
        FAIL() << "Read succeeded";
    } catch (const PluginError& e) {
        expectLine4(e);
    }
    store.Write(QStringLiteral("Server"), QStringLiteral("new"));
    try {
        store.Commit();
        FAIL() << "Commit succeeded";
    } catch (const PluginError& e) {
        expectLine4(e);
    }
    EXPECT_EQ(FileBytes(StoreFile()), bytes);
    EXPECT_EQ(EntriesBelow(SettingsSection::Folder()), QStringList{QStringLiteral("Lumetra.ini")});
}

TEST_F(StoreTest, SuccessiveCommitsOfEqualSizeAreSeenByLaterReads) {
    // QSettings notices changed files by size and modification time; both commits here have
    // the same size and may fall into the same millisecond.
    for (const char* value : {"aaaa", "bbbb", "cccc"}) {
        Store({{QStringLiteral("Server"), QString::fromLatin1(value)}});
        EXPECT_EQ(Stored(QStringLiteral("Server")), QString::fromLatin1(value));
    }
}

// A section keeps its parse of the file for the next section of the same file; that parse
// must never stand for a file that changed meanwhile, even by one byte with its size and
// modification time kept.
TEST_F(StoreTest, ParseKeptFromAnEarlierSectionIsNotUsedOnceOneByteChanged) {
    QDir().mkpath(SettingsSection::Folder());
    const auto replaceKeepingTime = [&](const QByteArray& bytes) {
        QFile file(StoreFile());
        const QDateTime modified = QFileInfo(file).lastModified();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        if (!modified.isValid())
            return;  // the file is new
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        ASSERT_EQ(QFileInfo(file).lastModified(), modified);
    };
    replaceKeepingTime("[Plugins]\nVarnell.out\\Server=aaaa\nVarnell.out\\Port=7003\n");

    // A read after a read.
    EXPECT_EQ(Stored(QStringLiteral("Server")), QStringLiteral("aaaa"));
    replaceKeepingTime("[Plugins]\nVarnell.out\\Server=aaab\nVarnell.out\\Port=7003\n");
    EXPECT_EQ(Stored(QStringLiteral("Server")), QStringLiteral("aaab"));

    // A commit after a read: it writes over the file as it is, the changed byte kept.
    EXPECT_EQ(Stored(QStringLiteral("Port")), QStringLiteral("7003"));
    replaceKeepingTime("[Plugins]\nVarnell.out\\Server=aaab\nVarnell.out\\Port=7004\n");
    {
        SettingsSection store(kApp, kSection);
        store.Write(QStringLiteral("Server"), QStringLiteral("new"));
        store.Commit();
    }
    EXPECT_EQ(FileBytes(StoreFile()),
              QByteArray("[Plugins]\nVarnell.out\\Server=new\nVarnell.out\\Port=7004\n"));
    EXPECT_EQ(Stored(QStringLiteral("Port")), QStringLiteral("7004"));
}

// ReadInto decodes into a reused buffer with shortcuts for plain and plainly quoted texts;
// whatever the file holds, and whatever is pending, it reads what Read reads.
TEST_F(StoreTest, ReadIntoReadsWhatReadReadsForEveryFormOfText) {
    QDir().mkpath(SettingsSection::Folder());
    const QList<QByteArray> texts = {"plain",
                                     "",
                                     "\"Hall, left\"",
                                     "\"a \\\"b\\\" c\"",
                                     "\"\"",
                                     "@@at",
                                     "\"@@a,b\"",
                                     "\"@String(x)\"",
                                     "K\xC3\xBC"
                                     "che",
                                     "\"K\xC3\xBC"
                                     "che, 1\"",
                                     "a\\tb",
                                     "\"  x  \"",
                                     "7003.5",
                                     "\"unclosed",
                                     "Hall ; left"};
    QByteArray file = "[Plugins]\n";
    for (qsizetype i = 0; i < texts.size(); ++i)
        file += "Varnell.out\\K" + QByteArray::number(i) + '=' + texts[i] + '\n';
    {
        QFile out(StoreFile());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(file), file.size());
    }
    SettingsSection store(kApp, kSection);
    store.Write(QStringLiteral("K0"), QStringLiteral("pending, written"));
    store.Remove(QStringLiteral("K1"));
    QString buffer = QStringLiteral("left over from before");
    for (qsizetype i = 0; i <= texts.size(); ++i) {
        const QString key = QStringLiteral("K%1").arg(i);
        const std::optional<QString> read = store.Read(key);
        const std::optional<QStringView> into = store.ReadInto(key, buffer);
        ASSERT_EQ(into.has_value(), read.has_value()) << qPrintable(key);
        if (read) {
            EXPECT_EQ(into->toString(), *read) << qPrintable(key);
        }
    }
}

// A plain name is looked up as the section's prefix and the name, without building its full
// key. A name that is not its own encoded form must still find only its encoded line, never
// the line its literal text names (read right after the line before it, or through the
// index), and a pending change must still win, in any order of reading.
TEST_F(StoreTest, ReadsFindTheEncodedKeyInAnyOrderAndNeverTheLiteralOne) {
    QDir().mkpath(SettingsSection::Folder());
    const QByteArray file =
        "[Plugins]\n"
        "Varnell.out\\First=1\n"
        "Varnell.out\\a\\b=literal slash\n"
        "Varnell.out\\.hidden=literal dot\n"
        "Varnell.out\\Plain=plain\n"
        "Other.out\\Second=other section\n"
        "Varnell.out\\Second=2\n"
        "Varnell.out\\Pending=from the file\n"
        "Varnell.outX\\Third=longer section\n"
        "Varnell.out\\Third=3\n"
        "Varnell.out\\Gone=removed while pending\n";
    {
        QFile out(StoreFile());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(file), file.size());
    }
    // The encoded lines of the names that are not plain, added by the store itself.
    {
        SettingsSection store(kApp, kSection);
        store.Write(QStringLiteral("a/b"), QStringLiteral("encoded slash"));
        store.Write(QStringLiteral(".hidden"), QStringLiteral("encoded dot"));
        store.Commit();
    }
    const QList<std::pair<QString, std::optional<QString>>> expected = {
        {QStringLiteral("First"), QStringLiteral("1")},
        {QStringLiteral("a/b"), QStringLiteral("encoded slash")},
        {QStringLiteral(".hidden"), QStringLiteral("encoded dot")},
        {QStringLiteral("a\\b"), std::nullopt},
        {QStringLiteral("Plain"), QStringLiteral("plain")},
        {QStringLiteral("Second"), QStringLiteral("2")},
        {QStringLiteral("Pending"), QStringLiteral("pending, written")},
        {QStringLiteral("Third"), QStringLiteral("3")},
        {QStringLiteral("Gone"), std::nullopt},
        {QStringLiteral("Absent"), std::nullopt},
        {QString::fromUtf16(u"K\u00fcche"), std::nullopt},
    };
    for (const bool reversed : {false, true}) {
        SettingsSection store(kApp, kSection);
        // Read once before the writes, so that the pending changes come after a parse.
        EXPECT_EQ(store.Read(QStringLiteral("First")), QStringLiteral("1"));
        store.Write(QStringLiteral("Pending"), QStringLiteral("pending, written"));
        store.Remove(QStringLiteral("Gone"));
        QString buffer;
        for (qsizetype n = 0; n < expected.size(); ++n) {
            const auto& [key, value] = expected[reversed ? expected.size() - 1 - n : n];
            EXPECT_EQ(store.Read(key), value) << qPrintable(key) << (reversed ? " (reversed)" : "");
            const std::optional<QStringView> into = store.ReadInto(key, buffer);
            EXPECT_EQ(into ? std::optional<QString>(into->toString()) : std::nullopt, value)
                << qPrintable(key) << (reversed ? " (reversed)" : "");
        }
    }
}

TEST_F(StoreTest, OtherSectionsAndApplicationsAreKept) {
    Store({{QStringLiteral("K"), QStringLiteral("other section")}}, kApp,
          QStringLiteral("Plugins\\Other.out"));
    Store({{QStringLiteral("K"), QStringLiteral("other app")}}, QStringLiteral("OtherHost"));
    Store({{QStringLiteral("K"), QStringLiteral("ours")}});
    EXPECT_EQ(Stored(QStringLiteral("K"), kApp, QStringLiteral("Plugins\\Other.out")),
              QStringLiteral("other section"));
    EXPECT_EQ(Stored(QStringLiteral("K"), QStringLiteral("OtherHost")),
              QStringLiteral("other app"));
    EXPECT_EQ(Stored(QStringLiteral("K")), QStringLiteral("ours"));
}

const QStringList& HostileNames() {
    static const QStringList names = {
        QStringLiteral("../x"),
        QStringLiteral(".."),
        QStringLiteral("."),
        QStringLiteral("a/b"),
        QStringLiteral("a\\b"),
        QStringLiteral("a%2Fb"),
        QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
        QStringLiteral("a") + QChar(0),
        QString(),
        QStringLiteral("%"),
        QStringLiteral("/"),
        QStringLiteral("\\"),
        QStringLiteral("/etc/passwd"),
        QStringLiteral(".hidden"),
        QStringLiteral("x.ini"),
        QStringLiteral("General"),
        QString::fromUtf16(u"\u65e5\u672c"),
        QStringLiteral("A"),
        QStringLiteral("a"),
    };
    return names;
}

TEST_F(StoreTest, EncodedNamesAreOneToOneAndPathSafe) {
    QSet<QString> seen;
    for (const QString& name : HostileNames()) {
        const QString encoded = SettingsSection::EncodeName(name);
        EXPECT_FALSE(encoded.isEmpty());
        EXPECT_FALSE(encoded.startsWith(u'.')) << qPrintable(encoded);
        EXPECT_FALSE(encoded.contains(u'/') || encoded.contains(u'\\') ||
                     encoded.contains(QChar(0)))
            << qPrintable(encoded);
        seen.insert(encoded);
    }
    EXPECT_EQ(seen.size(), HostileNames().size());
    EXPECT_EQ(SettingsSection::EncodeName(u"Varnell.out"), QStringLiteral("Varnell.out"));
}

TEST_F(StoreTest, HostileApplicationNamesStayInsideTheFolderAndApart) {
    const QStringList& names = HostileNames();
    for (int i = 0; i < names.size(); ++i) {
        const QString path = SettingsSection::FilePath(names[i]);
        EXPECT_EQ(QFileInfo(path).absolutePath(), SettingsSection::Folder());
        Store({{QStringLiteral("Server"), QStringLiteral("app %1").arg(i)}}, names[i]);
    }
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Stored(QStringLiteral("Server"), names[i]), QStringLiteral("app %1").arg(i));
    }
    // One file per name in the folder, nothing anywhere else in the home.
    const QStringList files =
        QDir(SettingsSection::Folder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(files.size(), names.size()) << qPrintable(files.join(u' '));
    for (const QString& file : files)
        EXPECT_TRUE(file.endsWith(QStringLiteral(".ini")));
    QStringList configEntries = EntriesBelow(home_.ConfigHome());
    configEntries.removeIf(
        [](const QString& e) { return e.startsWith(QStringLiteral("app-settings/")); });
    EXPECT_EQ(configEntries, QStringList{QStringLiteral("app-settings")});
    QStringList outside = EntriesBelow(home_.Root());
    outside.removeIf(
        [](const QString& e) { return e.startsWith(QStringLiteral("config/app-settings/")); });
    EXPECT_EQ(outside.filter(QStringLiteral("passwd")), QStringList{});
    EXPECT_EQ(outside.filter(QStringLiteral("x.ini")), QStringList{});
}

TEST_F(StoreTest, HostilePluginFileNamesStayOneSectionEachUnderPlugins) {
    const QStringList& names = HostileNames();
    for (int i = 0; i < names.size(); ++i) {
        Store({{QStringLiteral("Server"), QStringLiteral("file %1").arg(i)}}, kApp,
              QStringLiteral("Plugins\\") + names[i]);
    }
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Stored(QStringLiteral("Server"), kApp, QStringLiteral("Plugins\\") + names[i]),
                  QStringLiteral("file %1").arg(i));
    }
    QSettings raw(StoreFile(), QSettings::IniFormat);
    EXPECT_EQ(raw.childGroups(), QStringList{QStringLiteral("Plugins")});
    EXPECT_EQ(raw.childKeys(), QStringList{});
    raw.beginGroup(QStringLiteral("Plugins"));
    EXPECT_EQ(raw.childKeys(), QStringList{});
    const QStringList sections = raw.childGroups();
    EXPECT_EQ(sections.size(), names.size());
    for (const QString& section : sections) {
        raw.beginGroup(section);
        EXPECT_EQ(raw.childKeys(), QStringList{QStringLiteral("Server")}) << qPrintable(section);
        EXPECT_EQ(raw.childGroups(), QStringList{}) << qPrintable(section);
        raw.endGroup();
    }
}

// A store that cannot be written, made so in ways that hold for root too.
TEST_F(StoreTest, CommitFailsWhenTheFolderPathIsARegularFile) {
    QFile blocker(SettingsSection::Folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    SettingsSection store(kApp, kSection);
    EXPECT_EQ(store.Read(QStringLiteral("Server")), std::nullopt);
    store.Write(QStringLiteral("Server"), QStringLiteral("lost"));
    try {
        store.Commit();
        FAIL() << "Commit succeeded";
    } catch (const PluginError& e) {
        EXPECT_EQ(e.number, 75);
        EXPECT_TRUE(e.description.contains(StoreFile())) << qPrintable(e.description);
    }
    // The dropped change is not seen afterwards, by this object or another.
    EXPECT_EQ(store.Read(QStringLiteral("Server")), std::nullopt);
    EXPECT_EQ(Stored(QStringLiteral("Server")), std::nullopt);
}

TEST_F(StoreTest, FileThatIsADirectoryCannotBeReadNorWritten) {
    ASSERT_TRUE(QDir().mkpath(StoreFile()));
    SettingsSection store(kApp, kSection);
    try {
        store.Read(QStringLiteral("Server"));
        FAIL() << "Read succeeded";
    } catch (const PluginError& e) {
        EXPECT_EQ(e.number, 75);
        EXPECT_TRUE(e.description.contains(StoreFile())) << qPrintable(e.description);
    }
    store.Write(QStringLiteral("Server"), QStringLiteral("x"));
    try {
        store.Commit();
        FAIL() << "Commit succeeded";
    } catch (const PluginError& e) {
        EXPECT_EQ(e.number, 75);
    }
    EXPECT_TRUE(QFileInfo(StoreFile()).isDir());
}

TEST_F(StoreTest, FullDiskLeavesTheOldFileByteIdenticalAndNoTrace) {
    Store({{QStringLiteral("Server"), QStringLiteral("old")}});
    const QByteArray before = FileBytes(StoreFile());
    ASSERT_FALSE(before.isEmpty());

    SettingsSection store(kApp, kSection);
    store.Write(QStringLiteral("Server"), QString(20000, u'n'));
    store.Write(QStringLiteral("Added"), QStringLiteral("new"));
    ExpectCommitFailsUnderSizeLimit(store, 4096, StoreFile());
    EXPECT_EQ(FileBytes(StoreFile()), before);
    EXPECT_EQ(store.Read(QStringLiteral("Server")), QStringLiteral("old"));
    EXPECT_EQ(Stored(QStringLiteral("Server")), QStringLiteral("old"));
    EXPECT_EQ(Stored(QStringLiteral("Added")), std::nullopt);
    EXPECT_EQ(EntriesBelow(SettingsSection::Folder()), QStringList{QStringLiteral("Lumetra.ini")});

    // With room again the same store writes normally.
    Store({{QStringLiteral("Server"), QStringLiteral("new")}});
    EXPECT_EQ(Stored(QStringLiteral("Server")), QStringLiteral("new"));
}

// The new file goes to disk in pieces of 64 KiB: many keys, and one line longer than a
// piece, must come out whole and in order across the pieces' borders.
TEST_F(StoreTest, SaveLargerThanOnePieceReadsBackWhole) {
    Store({{QStringLiteral("Server"), QStringLiteral("old")}});
    const QString longValue = QString(150000, u'x') + QStringLiteral("end");
    {
        SettingsSection store(kApp, kSection);
        for (int i = 0; i < 12000; ++i)
            store.Write(QStringLiteral("Key_%1").arg(i), QStringLiteral("value %1").arg(i));
        store.Write(QStringLiteral("Long"), longValue);
        store.Write(QStringLiteral("Last"), QStringLiteral("after the long line"));
        store.Commit();
    }
    EXPECT_GT(FileBytes(StoreFile()).size(), 3 * 65536);
    SettingsSection fresh(kApp, kSection);
    for (int i = 0; i < 12000; ++i)
        ASSERT_EQ(fresh.Read(QStringLiteral("Key_%1").arg(i)), QStringLiteral("value %1").arg(i))
            << i;
    EXPECT_EQ(fresh.Read(QStringLiteral("Long")), longValue);
    EXPECT_EQ(fresh.Read(QStringLiteral("Last")), QStringLiteral("after the long line"));
    EXPECT_EQ(fresh.Read(QStringLiteral("Server")), QStringLiteral("old"));
    QSettings raw(StoreFile(), QSettings::IniFormat);
    EXPECT_EQ(raw.value(QStringLiteral("Plugins/Varnell.out/Key_11999")).toString(),
              QStringLiteral("value 11999"));
    EXPECT_EQ(raw.value(QStringLiteral("Plugins/Varnell.out/Long")).toString(), longValue);
}

// A write that fails after the first pieces reached the scratch file (the file-size limit
// falls in the second piece) leaves the old file as it was and no scratch file behind.
TEST_F(StoreTest, WriteFailingMidStreamLeavesTheOldFile) {
    Store({{QStringLiteral("Server"), QStringLiteral("old")}});
    const QByteArray before = FileBytes(StoreFile());
    SettingsSection store(kApp, kSection);
    for (int i = 0; i < 8000; ++i)
        store.Write(QStringLiteral("Key_%1").arg(i), QStringLiteral("value %1").arg(i));
    ExpectCommitFailsUnderSizeLimit(store, 100000, StoreFile());
    EXPECT_EQ(FileBytes(StoreFile()), before);
    EXPECT_EQ(EntriesBelow(SettingsSection::Folder()), QStringList{QStringLiteral("Lumetra.ini")});
    EXPECT_EQ(Stored(QStringLiteral("Key_0")), std::nullopt);
}

// A section that committed keeps what it wrote for its next Commit, but only while the file
// still holds those bytes: another program's change between the two commits is kept.
TEST_F(StoreTest, SecondCommitOfASectionKeepsAChangeMadeBetweenItsCommits) {
    SettingsSection first(kApp, kSection);
    first.Write(QStringLiteral("Server"), QStringLiteral("one"));
    first.Commit();
    first.Write(QStringLiteral("Port"), QStringLiteral("1"));
    first.Commit();  // the file as this section wrote it
    Store({{QStringLiteral("Password"), QStringLiteral("other")}});
    first.Write(QStringLiteral("Port"), QStringLiteral("2"));
    first.Commit();
    EXPECT_EQ(Stored(QStringLiteral("Server")), QStringLiteral("one"));
    EXPECT_EQ(Stored(QStringLiteral("Port")), QStringLiteral("2"));
    EXPECT_EQ(Stored(QStringLiteral("Password")), QStringLiteral("other"));
}

TEST_F(StoreTest, XdgConfigHomeIsHonouredAndHomeConfigIsTheFallback) {
    qputenv("XDG_CONFIG_HOME", (home_.Root() + QStringLiteral("/elsewhere")).toLocal8Bit());
    EXPECT_EQ(SettingsSection::Folder(), home_.Root() + QStringLiteral("/elsewhere/app-settings"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsSection::Folder(),
              QDir::homePath() + QStringLiteral("/.config/app-settings"));
    qputenv("XDG_CONFIG_HOME", QByteArray("relative/path"));
    EXPECT_EQ(SettingsSection::Folder(),
              QDir::homePath() + QStringLiteral("/.config/app-settings"));
    qputenv("XDG_CONFIG_HOME", home_.ConfigHome().toLocal8Bit());
}

}  // namespace
