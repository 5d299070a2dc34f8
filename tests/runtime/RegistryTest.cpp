/*
 * These cases run the class registry against its real file, at the path Location() returns.
 * Library() builds a description from a number and a name; a case registers it, looks it up by
 * program name, class id or library id, and in some cases reads or rewrites the raw bytes as well.
 * The file outlives each case, so entries from one can still be there in the next. A case that
 * depends on absence calls RemoveRegistry first or overwrites the file.
 */
#include "runtime/Registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Only the first field varies, so ids are easy to spell out in file text: Id(0x102) is written
// 00000102-7E57-4A11-0102-030405060708.
rt::Guid Id(std::uint32_t n) {
    return rt::Guid{n, 0x7E57, 0x4A11, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// A library with one creatable and one non-creatable class.
rt::LibraryDesc Library(std::uint32_t base, const std::string& name) {
    // A library takes four ids in a row, so bases must lie at least four apart. Base 0x100 gives
    // library 0x100, interface 0x101, Main 0x102 and Inner 0x103.
    return rt::LibraryDesc{
        .name = name,
        .libid = Id(base),
        .interfaces = {{.name = "_Main", .iid = Id(base + 1), .dual = true, .members = {}}},
        .classes = {{.name = "Main",
                     .progId = name + ".Main",
                     .clsid = Id(base + 2),
                     .defaultInterface = "_Main"},
                    {.name = "Inner",
                     .progId = name + ".Inner",
                     .clsid = Id(base + 3),
                     .creatable = false,
                     .defaultInterface = "_Main"}},
    };
}

// Gives an empty array both for an empty file and for one that cannot be opened, so a check that
// some text is absent needs a companion that proves the file is still there.
QByteArray ReadRegistryFile() {
    QFile file(QString::fromStdString(rt::ClassRegistry::Location()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The cases share the program's home; those that need an empty registry start from one.
void RemoveRegistry() {
    // The whole folder goes, not just the file; a folder that does not exist counts as removed. A
    // failed ASSERT here leaves only this helper, and the calling case runs on.
    const QString folder = QFileInfo(QString::fromStdString(rt::ClassRegistry::Location())).path();
    ASSERT_TRUE(QDir(folder).removeRecursively());
}

TEST(Registry, LivesInTheXdgDataHome) {
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The environment must set the variable. If it is empty the case stops here, since the path
    // below would have no base to compare with.
    ASSERT_FALSE(dataHome.isEmpty());
    EXPECT_EQ(QString::fromStdString(rt::ClassRegistry::Location()),
              dataHome + "/component-runtime/registry.ini");
}

TEST(Registry, RegisterThenFindByNameIdAndLibrary) {
    const rt::LibraryDesc library = Library(0x100, "Alpha");
    rt::ErrorInfo error;
    ASSERT_EQ(rt::ClassRegistry::Register(library, "/opt/alpha/Alpha.so", &error), rt::kOk);

    const auto byName = rt::ClassRegistry::FindByProgId("Alpha.Main");
    ASSERT_TRUE(byName.has_value());
    EXPECT_EQ(byName->clsid, Id(0x102));
    EXPECT_EQ(byName->progId, "Alpha.Main");
    EXPECT_EQ(byName->modulePath, "/opt/alpha/Alpha.so");
    EXPECT_EQ(byName->libid, Id(0x100));

    const auto byId = rt::ClassRegistry::FindByClsid(Id(0x102));
    ASSERT_TRUE(byId.has_value());
    EXPECT_EQ(byId->progId, "Alpha.Main");

    const auto described = rt::ClassRegistry::FindLibrary(Id(0x100));
    ASSERT_TRUE(described.has_value());
    // The entire description has to survive the trip through the file, the non-creatable class
    // included.
    EXPECT_EQ(*described, library);

    // Only creatable classes can be found for creation.
    EXPECT_FALSE(rt::ClassRegistry::FindByProgId("Alpha.Inner").has_value());
    // 0x103 is Inner, which the stored description lists but which cannot be found by id either.
    EXPECT_FALSE(rt::ClassRegistry::FindByClsid(Id(0x103)).has_value());
    // Names are matched with their case.
    EXPECT_FALSE(rt::ClassRegistry::FindByProgId("alpha.main").has_value());
    EXPECT_FALSE(rt::ClassRegistry::FindByProgId("").has_value());

    // A plain INI text file.
    const QByteArray text = ReadRegistryFile();
    // The match wants Alpha.Main directly below the section header, so it also fails if another
    // name is written before it.
    EXPECT_TRUE(text.contains("[ProgIds]\nAlpha.Main={00000102-7E57-4A11-0102-030405060708}\n"))
        << text.constData();
}

TEST(Registry, RegisterReplacesEarlierEntries) {
    rt::LibraryDesc library = Library(0x200, "Beta");
    rt::ErrorInfo error;
    ASSERT_EQ(rt::ClassRegistry::Register(library, "/old/Beta.so", &error), rt::kOk);

    // Class id and library id stay the same; only the name changes. The second Register therefore
    // has to drop the old name itself, or Beta.Main would still lead to the class.
    library.classes[0].progId = "Beta.Renamed";
    ASSERT_EQ(rt::ClassRegistry::Register(library, "/new/Beta.so", &error), rt::kOk);

    EXPECT_FALSE(rt::ClassRegistry::FindByProgId("Beta.Main").has_value());
    const auto found = rt::ClassRegistry::FindByProgId("Beta.Renamed");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->modulePath, "/new/Beta.so");
    EXPECT_EQ(rt::ClassRegistry::FindLibrary(Id(0x200))->classes[0].progId, "Beta.Renamed");
}

TEST(Registry, UnregisterRemovesOnlyThatLibrary) {
    const rt::LibraryDesc alpha = Library(0x100, "Alpha");
    const rt::LibraryDesc gamma = Library(0x300, "Gamma");
    rt::ErrorInfo error;
    ASSERT_EQ(rt::ClassRegistry::Register(alpha, "/a/Alpha.so", &error), rt::kOk);
    ASSERT_EQ(rt::ClassRegistry::Register(gamma, "/g/Gamma.so", &error), rt::kOk);

    ASSERT_EQ(rt::ClassRegistry::Unregister(alpha, &error), rt::kOk);
    EXPECT_FALSE(rt::ClassRegistry::FindByProgId("Alpha.Main").has_value());
    EXPECT_FALSE(rt::ClassRegistry::FindByClsid(Id(0x102)).has_value());
    EXPECT_FALSE(rt::ClassRegistry::FindLibrary(Id(0x100)).has_value());
    // Searching the raw text also catches leftovers that the lookups would not show. The Gamma
    // lookups below prove that the file was not simply lost.
    EXPECT_FALSE(ReadRegistryFile().contains("Alpha"));

    const auto other = rt::ClassRegistry::FindByProgId("Gamma.Main");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->modulePath, "/g/Gamma.so");
    EXPECT_TRUE(rt::ClassRegistry::FindLibrary(Id(0x300)).has_value());

    // Unregistering again, or a library never registered, is no error.
    EXPECT_EQ(rt::ClassRegistry::Unregister(alpha, &error), rt::kOk);
}

TEST(Registry, UnregisterLeavesANameTakenOverByAnotherLibrary) {
    const rt::LibraryDesc alpha = Library(0x100, "Alpha");
    rt::LibraryDesc usurper = Library(0x400, "Delta");
    // Delta's class keeps its own id, 0x402, and takes only the name that Alpha's class 0x102 also
    // uses.
    usurper.classes[0].progId = "Alpha.Main";  // the name now belongs to Delta's class
    rt::ErrorInfo error;
    ASSERT_EQ(rt::ClassRegistry::Register(alpha, "/a/Alpha.so", &error), rt::kOk);
    ASSERT_EQ(rt::ClassRegistry::Register(usurper, "/d/Delta.so", &error), rt::kOk);
    // Alpha.Main now points to 0x402, not to Alpha's 0x102, so removing Alpha must leave the name
    // alone.
    ASSERT_EQ(rt::ClassRegistry::Unregister(alpha, &error), rt::kOk);

    const auto found = rt::ClassRegistry::FindByProgId("Alpha.Main");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->clsid, Id(0x402));
    EXPECT_EQ(found->modulePath, "/d/Delta.so");
}

TEST(Registry, RejectsARelativeModulePath) {
    // The case before leaves Alpha.Main registered to Delta, which would make the last check here
    // fail.
    RemoveRegistry();
    rt::ErrorInfo error;
    EXPECT_EQ(rt::ClassRegistry::Register(Library(0x100, "Alpha"), "Alpha.so", &error),
              rt::kInvalidArg);
    EXPECT_EQ(error.number, 5);
    EXPECT_FALSE(rt::ClassRegistry::FindByProgId("Alpha.Main").has_value());
}

TEST(Registry, AFileThatCannotBeWrittenIsAnError) {
    // The registry's folder is taken by a plain file, so nothing can be written below it.
    const QString folder = QFileInfo(QString::fromStdString(rt::ClassRegistry::Location())).path();
    RemoveRegistry();
    // Creates only the parent of the registry's folder; the folder's own name must stay free for
    // the blocking file.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    rt::ErrorInfo error;
    EXPECT_EQ(rt::ClassRegistry::Register(Library(0x100, "Alpha"), "/a/Alpha.so", &error),
              rt::kRegistryWrite);
    EXPECT_EQ(error.number, 75);
    // The description has to name the file that could not be written.
    EXPECT_NE(error.description.find(u"registry.ini"), std::u16string::npos);
    EXPECT_FALSE(rt::ClassRegistry::FindByProgId("Alpha.Main").has_value());
    // Left in place, the blocking file would make the mkpath of the next case fail.
    ASSERT_TRUE(QFile::remove(folder));
}

TEST(Registry, DamagedEntriesAreNotFound) {
    const QString path = QString::fromStdString(rt::ClassRegistry::Location());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    // WriteOnly alone empties an existing file, so nothing from earlier cases mixes with the text
    // below.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each entry breaks in its own way: a value that is no id, a well-formed id with no class
    // entry, a class with a name but no module, and a library description that cannot be parsed.
    file.write(
        "[ProgIds]\n"
        "Bad.Guid=not-a-guid\n"
        "No.Class={00000999-7E57-4A11-0102-030405060708}\n"
        "[Classes]\n"
        "00000102-7E57-4A11-0102-030405060708\\ProgId=Half.Done\n"
        "[Libraries]\n"
        "00000100-7E57-4A11-0102-030405060708\\TypeDescription=\"typedesc 1\\njunk\\n\"\n");
    file.close();

    EXPECT_FALSE(rt::ClassRegistry::FindByProgId("Bad.Guid").has_value());
    EXPECT_FALSE(rt::ClassRegistry::FindByProgId("No.Class").has_value());
    EXPECT_FALSE(rt::ClassRegistry::FindByClsid(Id(0x102)).has_value());  // no module
    EXPECT_FALSE(rt::ClassRegistry::FindLibrary(Id(0x100)).has_value());

    // Registering over the damage repairs the library's entries.
    rt::ErrorInfo error;
    // Uses the same ids as the damaged class and library entries, so Register must cope with an
    // old description it cannot read.
    ASSERT_EQ(rt::ClassRegistry::Register(Library(0x100, "Alpha"), "/a/Alpha.so", &error), rt::kOk);
    EXPECT_TRUE(rt::ClassRegistry::FindByProgId("Alpha.Main").has_value());
    EXPECT_TRUE(rt::ClassRegistry::FindLibrary(Id(0x100)).has_value());
}

// A line that is not in the INI format: the registry says which file and which line, finds
// nothing in it, and registration leaves it as it is.
TEST(Registry, UnreadableFileIsNamedWithItsLine) {
    RemoveRegistry();
    EXPECT_EQ(rt::ClassRegistry::Unreadable(), std::nullopt);  // no file: nothing registered
    rt::ErrorInfo error;
    ASSERT_EQ(rt::ClassRegistry::Register(Library(0x100, "Alpha"), "/a/Alpha.so", &error), rt::kOk);
    EXPECT_EQ(rt::ClassRegistry::Unreadable(), std::nullopt);
    const QString path = QString::fromStdString(rt::ClassRegistry::Location());
    QByteArray bytes = ReadRegistryFile();
    bytes.insert(bytes.indexOf('\n') + 1, "junk that is no key\n");
    {
        // The inner scope closes the file, so the bytes are written out before the registry reads
        // them.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    const std::optional<std::string> why = rt::ClassRegistry::Unreadable();
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("'" + rt::ClassRegistry::Location() + "'"), std::string::npos) << *why;
    EXPECT_NE(why->find("line 2 "), std::string::npos) << *why;
    // The entry itself is still intact in the file, yet one bad line makes the lookup find
    // nothing.
    EXPECT_FALSE(rt::ClassRegistry::FindByProgId("Alpha.Main").has_value());
    EXPECT_EQ(rt::ClassRegistry::Register(Library(0x100, "Alpha"), "/a/Alpha.so", &error),
              rt::kRegistryWrite);
    EXPECT_NE(error.description.find(u"line 2 "), std::u16string::npos);
    // Byte for byte the same: a refused registration must not rewrite a file it could not fully
    // read, or the user's lines would be lost.
    EXPECT_EQ(ReadRegistryFile(), bytes);
    // Clears the damaged file away, since it would make registration fail in any case run after
    // this one.
    RemoveRegistry();
}

}  // namespace
