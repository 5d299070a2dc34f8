// The reader of KNX project files in-process, on project files made by the tests: each shape
// of the project tools (ETS4/5 with connectors, ETS6 with links and functions; open and
// protected), the types taken from linked objects, installations, and the files it must
// refuse (wrong password, zip bombs, DTDs, no project).
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include <gtest/gtest.h>

#include "tests/config/KnxProjectFixture.h"
#include "tools/config/KnxProject.h"

namespace config {
namespace {

using testing_knx::ProjectShape;
using testing_knx::StandardInstallation;
using testing_knx::StandardManufacturer;
using testing_knx::WriteProject;

// The ETS6 zip passwords of "Geheim-6" and "Schlüssel 6", worked out apart from the code
// under test (PBKDF2-HMAC-SHA256 over UTF-16LE, salt "21.project.ets.knx.org", 65,536
// iterations, 32 bytes, Base64).
constexpr char kGeheim6Key[] = "vgRBX/zDn1p/9Co4U14WoVLjLdUXJ5Uqq2OG/NJQhws=";
constexpr char kSchluessel6Key[] = "MW/3Y7zNdLJt1bUykfxna4cPu+QeIL8Pqs0J1BXefZA=";

struct Row {
    std::int32_t address;
    const char* name;
    const char* type;
    const char* function = "";
    bool state = false;
};

const std::vector<Row> kEts5Rows = {
    {2305, "Küche Decke schalten", "DPST-1-1"},
    {2306, "Küche Decke dimmen", "DPST-3-7"},
    {2307, "Küche Decke Wert", "DPST-5-1"},
    {2308, "Küche Decke Status", "DPST-1-11"},
    {2309, "Flur", "DPST-1-1"},
    {2310, "Reserve", ""},
};

const std::vector<Row> kEts6Rows = {
    {2305, "Küche Decke schalten", "DPST-1-1", "Küche Decke", false},
    {2306, "Küche Decke dimmen", "DPST-3-7"},
    {2307, "Küche Decke Wert", "DPST-5-1", "Küche Decke", false},
    {2308, "Küche Decke Status", "DPST-1-11", "Küche Decke", true},
    {2309, "Flur", "DPST-1-1"},
    {2310, "Reserve", ""},
};

ProjectShape Shape(int schema, const QString& installation = {}) {
    ProjectShape shape;
    shape.schema = schema;
    shape.installations = StandardInstallation(installation, schema >= 21);
    shape.manufacturer = StandardManufacturer();
    return shape;
}

// The standard application program with a comment among its parameters, so that its group
// object table starts at `at` (a program is searched for the table in blocks of 256 KiB).
ProjectShape ObjectTableAt(qsizetype at) {
    ProjectShape s = Shape(20);
    QByteArray& program = s.manufacturer[1].data;
    const qsizetype table = program.indexOf("<ComObjectTable");
    const qsizetype comment = at - table - 7;
    program.insert(program.indexOf("<Parameters>") + 12, "<!--" + QByteArray(comment, 'p') + "-->");
    EXPECT_EQ(program.indexOf("<ComObjectTable"), at);
    return s;
}

ProjectShape Protected(ProjectShape shape, const QByteArray& zipPassword) {
    shape.zipPassword = zipPassword;
    shape.aes = shape.schema >= 21;
    return shape;
}

void ExpectRows(const GroupAddressExport& got, const std::vector<Row>& want) {
    ASSERT_EQ(got.rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        const ExportRow& row = got.rows[i];
        EXPECT_TRUE(row.hasAddress);
        EXPECT_EQ(row.address, want[i].address);
        EXPECT_EQ(row.name, QString::fromUtf8(want[i].name));
        EXPECT_EQ(row.typeText, QString::fromUtf8(want[i].type));
        EXPECT_EQ(row.function, QString::fromUtf8(want[i].function));
        EXPECT_EQ(row.stateRole, want[i].state);
        EXPECT_FALSE(row.channel.has_value());
        EXPECT_GT(row.line, 0);
    }
    EXPECT_FALSE(got.hasChannels);
}

TEST(KnxProject, ReadsEachShapeOfProjectFile) {
    const struct {
        const char* what;
        ProjectShape shape;
        QString password;
        std::vector<Row> rows;
        const char* format;
    } cases[] = {
        {"ETS5, open, three-level",
         Shape(20),
         {},
         kEts5Rows,
         "ETS5 project \"Haus Birke\", three-level addresses"},
        {"ETS4, ZIP 2.0 protected, two-level",
         [] {
             ProjectShape s = Protected(Shape(11), "Geheim-4");
             s.style = QStringLiteral("TwoLevel");
             return s;
         }(),
         QStringLiteral("Geheim-4"), kEts5Rows, "ETS4 project \"Haus Birke\", two-level addresses"},
        {"ETS5, ZIP 2.0 protected", Protected(Shape(14), "Pässwort 5"),
         QStringLiteral("Pässwort 5"), kEts5Rows, "ETS5 project"},
        {"ETS5, inner archive without password",
         [] {
             ProjectShape s = Shape(20);
             s.innerArchive = true;
             return s;
         }(),
         {},
         kEts5Rows,
         "ETS5 project"},
        {"ETS6, AES protected, free",
         [] {
             ProjectShape s = Protected(Shape(21), kGeheim6Key);
             s.style = QStringLiteral("Free");
             return s;
         }(),
         QStringLiteral("Geheim-6"), kEts6Rows, "ETS6 project \"Haus Birke\", free addresses"},
        {"ETS6, AES protected, password beyond ASCII", Protected(Shape(23), kSchluessel6Key),
         QStringLiteral("Schlüssel 6"), kEts6Rows, "ETS6 project"},
        {"ETS6, open", Shape(22), {}, kEts6Rows, "ETS6 project"},
        {"ETS5, the object table across the first search block",
         ObjectTableAt(256 * 1024 - 5),
         {},
         kEts5Rows,
         "ETS5 project"},
        {"ETS5, the object table far into the program",
         ObjectTableAt(3 * 256 * 1024 + 100),
         {},
         kEts5Rows,
         "ETS5 project"},
        {"ETS5, installation data of many read blocks",
         [] {
             ProjectShape s = Shape(20);
             s.installations += "<!--" + QByteArray(300 * 1024, 'x') + "-->\n";
             return s;
         }(),
         {},
         kEts5Rows,
         "ETS5 project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = WriteProject(dir.path(), QStringLiteral("p.knxproj"), c.shape);
        KnxProjectOptions options;
        options.password = c.password;
        GroupAddressExport out;
        ExportProblem problem;
        ASSERT_TRUE(ReadKnxProject(path, options, &out, &problem)) << problem.reason.toStdString();
        ExpectRows(out, c.rows);
        EXPECT_TRUE(out.format.startsWith(QString::fromUtf8(c.format))) << out.format.toStdString();
        EXPECT_EQ(out.encoding, QStringLiteral("UTF-8"));
        bool isProtected = false;
        ASSERT_TRUE(KnxProjectIsProtected(path, &isProtected, &problem));
        EXPECT_EQ(isProtected, !c.password.isEmpty());
    }
}

// A project whose actuator's program is built of modules (ActuatorModuleDefs), its objects
// linked as ModuleInstallation lists them.
ProjectShape ModuleShape(int schema) {
    ProjectShape shape;
    shape.schema = schema;
    shape.installations = testing_knx::ModuleInstallation(schema >= 21);
    shape.manufacturer = StandardManufacturer({}, testing_knx::ActuatorModuleDefs());
    return shape;
}

const std::vector<Row> kModuleRows = {
    {2305, "Kanal A schalten", "DPST-1-1"},
    {2306, "Kanal A Wert", "DPST-5-1"},
    {2307, "Kanal B schalten", "DPST-1-1"},
    {2308, "Kanal B Wert", "DPST-5-1"},
    {2309, "Heizung", "DPST-9-1"},
    {2310, "Unbekannt", ""},
    {2311, "Untermodul", ""},
    {2312, "Zentral", "DPST-5-1"},
};

TEST(KnxProject, ObjectsOfModuleInstancesTakeTheTypesOfTheirDefinitions) {
    const auto with = [](std::vector<Row> rows, std::size_t i, const char* type) {
        rows[i].type = type;
        return rows;
    };
    const struct {
        const char* what;
        ProjectShape shape;
        std::vector<Row> rows;
    } cases[] = {
        {"ETS6, links", ModuleShape(21), kModuleRows},
        {"ETS5.7, connectors", ModuleShape(20), kModuleRows},
        {"an instance's own type comes first",
         [] {
             ProjectShape s = ModuleShape(21);
             s.installations.replace(
                 "RefId=\"MD-1_M-1_MI-2_O-1-0_R-0\"",
                 "RefId=\"MD-1_M-1_MI-2_O-1-0_R-0\" DatapointType=\"DPST-1-8\"");
             return s;
         }(),
         with(kModuleRows, 2, "DPST-1-8")},
        {"the definitions beyond several search blocks, one across parse blocks",
         [] {
             ProjectShape s = ModuleShape(21);
             QByteArray& program = s.manufacturer[1].data;
             program.insert(program.indexOf("<ModuleDefs>"),
                            "<!--" + QByteArray(600 * 1024, 'a') + "-->\n");
             program.insert(program.indexOf("<ComObjects>"),
                            "<!--" + QByteArray(200 * 1024, 'm') + "-->\n");
             return s;
         }(),
         kModuleRows},
        {"the program's references beyond its first parse block, the definitions just after",
         [] {
             ProjectShape s = ModuleShape(21);
             QByteArray& program = s.manufacturer[1].data;
             program.insert(program.indexOf("<ComObjectTable>") + 16,
                            "<!--" + QByteArray(300 * 1024, 't') + "-->\n");
             return s;
         }(),
         kModuleRows},
        {"a program of modules only, without an object table of its own",
         [] {
             ProjectShape s = ModuleShape(21);
             QByteArray& program = s.manufacturer[1].data;
             const qsizetype from = program.indexOf("<ComObjectTable>");
             program.remove(from, program.indexOf("</ComObjectRefs>") + 16 - from);
             return s;
         }(),
         with(kModuleRows, 7, "")},
        {"a program without modules",
         [] {
             ProjectShape s = ModuleShape(21);
             s.manufacturer = StandardManufacturer();
             return s;
         }(),
         {
             {2305, "Kanal A schalten", ""},
             {2306, "Kanal A Wert", ""},
             {2307, "Kanal B schalten", ""},
             {2308, "Kanal B Wert", ""},
             {2309, "Heizung", ""},
             {2310, "Unbekannt", ""},
             {2311, "Untermodul", ""},
             {2312, "Zentral", "DPST-5-1"},
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = WriteProject(dir.path(), QStringLiteral("m.knxproj"), c.shape);
        GroupAddressExport out;
        ExportProblem problem;
        ASSERT_TRUE(ReadKnxProject(path, {}, &out, &problem)) << problem.reason.toStdString();
        ExpectRows(out, c.rows);
    }
}

TEST(KnxProject, ReadsTheFirstInstallationOrTheNamedOne) {
    QTemporaryDir dir;
    ProjectShape shape = Shape(20, QStringLiteral("Haus"));
    // The other installations' addresses differ, so that a mix-up shows; the project tool's
    // default installation has an empty name.
    shape.installations +=
        "<Installation Name=\"Garage\"><GroupAddresses><GroupRanges>" +
        testing_knx::GroupAddressXml(1, 4097, QStringLiteral("Tor"), QStringLiteral("DPST-1-1")) +
        "</GroupRanges></GroupAddresses></Installation>\n"
        "<Installation Name=\"\"><GroupAddresses><GroupRanges>" +
        testing_knx::GroupAddressXml(1, 4098, QStringLiteral("Leer"), QStringLiteral("DPST-5-1")) +
        "</GroupRanges></GroupAddresses></Installation>\n";
    const QString path = WriteProject(dir.path(), QStringLiteral("two.knxproj"), shape);
    const struct {
        std::optional<QString> installation;
        std::vector<Row> rows;
        const char* format;
    } cases[] = {
        {std::nullopt, kEts5Rows, "installation \"Haus\""},
        {QStringLiteral("Haus"), kEts5Rows, "installation \"Haus\""},
        {QStringLiteral("Garage"), {{4097, "Tor", "DPST-1-1"}}, "installation \"Garage\""},
        {QString(), {{4098, "Leer", "DPST-5-1"}}, "installation \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installation.value_or(QStringLiteral("(none)")).toStdString());
        KnxProjectOptions options;
        options.installation = c.installation;
        GroupAddressExport out;
        ExportProblem problem;
        ASSERT_TRUE(ReadKnxProject(path, options, &out, &problem)) << problem.reason.toStdString();
        ExpectRows(out, c.rows);
        EXPECT_TRUE(out.format.endsWith(QString::fromUtf8(c.format))) << out.format.toStdString();
    }
}

TEST(KnxProject, FunctionsOfOneNameStayApartAndNamedByTheirRoom) {
    // The rooms as Spaces of Locations, and as BuildingParts of Buildings.
    const QByteArray spaces = testing_knx::RoomsInstallation();
    QByteArray parts = spaces;
    parts.replace("<Space ", "<BuildingPart ")
        .replace("</Space>", "</BuildingPart>")
        .replace("Locations>", "Buildings>");
    for (const QByteArray& installation : {spaces, parts}) {
        SCOPED_TRACE(installation.contains("<Space ") ? "Spaces" : "BuildingParts");
        QTemporaryDir dir;
        ProjectShape shape;
        shape.schema = 21;
        shape.installations = installation;
        const QString path = WriteProject(dir.path(), QStringLiteral("rooms.knxproj"), shape);
        GroupAddressExport out;
        ExportProblem problem;
        ASSERT_TRUE(ReadKnxProject(path, {}, &out, &problem)) << problem.reason.toStdString();
        ExpectRows(out, {
                            {2049, "Küche schalten", "DPST-1-1", "Deckenlicht (Küche)"},
                            {2050, "Küche Wert", "DPST-5-1", "Deckenlicht (Küche)"},
                            {2051, "Küche Status", "DPST-1-11", "Deckenlicht (Küche)", true},
                            {4097, "Flur schalten", "DPST-1-1", "Deckenlicht (Flur)"},
                            {4098, "Flur Wert", "DPST-5-1", "Deckenlicht (Flur)"},
                            {4099, "Flur Status", "DPST-1-11", "Deckenlicht (Flur)", true},
                            {6145, "Dach West", "DPST-1-1", "Wandlicht (Dach) 1"},
                            {6146, "Dach Ost", "DPST-1-1", "Wandlicht (Dach) 2"},
                            {6147, "Dach Steckdose", "DPST-1-1"},
                            {6148, "Terrasse", "DPST-1-1", "Terrasse"},
                        });
        // Each function is told apart by its Id, even where the names would not tell.
        const std::vector<int> function = {1, 1, 1, 2, 2, 2, 3, 4, 0, 5};
        for (std::size_t i = 0; i < out.rows.size(); ++i)
            EXPECT_EQ(
                out.rows[i].functionId,
                function[i] == 0 ? QString() : QStringLiteral("P-0123-0_F-%1").arg(function[i]))
                << i;
    }
}

// Writes a project and changes it; the file's path.
using Maker = std::function<QString(const QString& folder)>;

QString Write(const QString& folder, const ProjectShape& shape) {
    return WriteProject(folder, QStringLiteral("p.knxproj"), shape);
}

// Sets the size an entry claims, inflated, in its local header and in the central directory.
void PatchClaimedSize(const QString& path, const QByteArray& entryName, quint32 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const auto put = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    int patched = 0;
    for (qsizetype at = bytes.indexOf(entryName); at >= 0; at = bytes.indexOf(entryName, at + 1)) {
        if (at >= 30 && bytes.mid(at - 30, 4) == "PK\x03\x04") {
            put(at - 30 + 22);
            ++patched;
        } else if (at >= 46 && bytes.mid(at - 46, 4) == "PK\x01\x02") {
            put(at - 46 + 24);
            ++patched;
        }
    }
    ASSERT_EQ(patched, 2);
    file.seek(0);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(KnxProject, RefusesWhatItCannotTrust) {
    const KnxBudget small{64 * 1024, 1024 * 1024};
    // An installation of `kilobytes` KiB: the addresses, then a long comment.
    const auto big = [](int kilobytes) {
        ProjectShape s = Shape(20);
        s.installations += "<!--" + QByteArray(kilobytes * 1024, 'x') + "-->\n";
        return s;
    };
    const struct {
        const char* what;
        Maker make;
        QString password;
        std::optional<QString> installation;
        KnxBudget budget;
        const char* reason;  // what the problem's reason holds
    } cases[] = {
        {"ETS5, wrong password",
         [](const QString& d) { return Write(d, Protected(Shape(20), "Geheim-5")); },
         QStringLiteral("geheim-5"),
         {},
         {},
         "the password does not open the project"},
        {"ETS6, wrong password",
         [](const QString& d) { return Write(d, Protected(Shape(21), kGeheim6Key)); },
         QStringLiteral("Geheim-7"),
         {},
         {},
         "the password does not open the project"},
        {"ETS6, the derived key typed as the password",
         [](const QString& d) { return Write(d, Protected(Shape(21), kGeheim6Key)); },
         QString::fromLatin1(kGeheim6Key),
         {},
         {},
         "the password does not open the project"},
        {"protected, no password",
         [](const QString& d) { return Write(d, Protected(Shape(20), "Geheim-5")); },
         {},
         {},
         {},
         "the project is protected by a password"},
        {"no such installation",
         [](const QString& d) { return Write(d, Shape(20, QStringLiteral("Haus"))); },
         {},
         QStringLiteral("Keller"),
         {},
         "the project has no installation named \"Keller\"; it has \"Haus\""},
        {"no installation at all",
         [](const QString& d) {
             ProjectShape s = Shape(20);
             s.installations.clear();
             return Write(d, s);
         },
         {},
         {},
         {},
         "P-0123/0.xml holds no installation"},
        {"a DTD with an entity in the installation data",
         [](const QString& d) {
             ProjectShape s = Shape(20);
             s.installationXml =
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE KNX [\n<!ENTITY a "
                 "\"aaaaaaaaaa\">\n<!ENTITY b \"&a;&a;&a;&a;&a;&a;\">\n]>\n"
                 "<KNX><Project><Installations><Installation Name=\"\">"
                 "</Installation></Installations></Project></KNX>\n";
             return Write(d, s);
         },
         {},
         {},
         {},
         "P-0123/0.xml, line 2: it has a document type declaration"},
        {"a DTD in an application program",
         [](const QString& d) {
             ProjectShape s = Shape(20);
             s.manufacturer = StandardManufacturer("<!DOCTYPE KNX SYSTEM \"knx.dtd\">\n");
             return Write(d, s);
         },
         {},
         {},
         {},
         "M-0083/M-0083_A-0001-12-BEEF.xml, line 2: it has a document type"},
        {"a broken group object table",
         [](const QString& d) {
             ProjectShape s = Shape(20);
             QByteArray& program = s.manufacturer[1].data;
             program.replace("</ComObjectTable>", "</ComObjectTabel>");
             return Write(d, s);
         },
         {},
         {},
         {},
         "M-0083/M-0083_A-0001-12-BEEF.xml, in its group objects: "},
        {"a broken module definition",
         [](const QString& d) {
             ProjectShape s = ModuleShape(21);
             s.manufacturer[1].data.replace("</ComObjects>", "</ComObject>");
             return Write(d, s);
         },
         {},
         {},
         {},
         "M-0083/M-0083_A-0001-12-BEEF.xml, in its group objects: mismatched tag"},
        {"module definitions cut off",
         [](const QString& d) {
             ProjectShape s = ModuleShape(21);
             QByteArray& program = s.manufacturer[1].data;
             program.truncate(program.indexOf("<ComObjectRef Id=\"M-0083_A-0001-12-BEEF_MD-2"));
             return Write(d, s);
         },
         {},
         {},
         {},
         "M-0083/M-0083_A-0001-12-BEEF.xml, in its group objects: "},
        {"a part that claims more than the bound per part",
         [&](const QString& d) { return Write(d, big(100)); },
         {},
         {},
         small,
         "P-0123/0.xml claims 102 KiB inflated, more than the bound of 64 KiB (a zip bomb?)"},
        {"a part that inflates to more than it claims",
         [&](const QString& d) {
             const QString path = Write(d, big(100));
             PatchClaimedSize(path, "P-0123/0.xml", 1000);
             return path;
         },
         {},
         {},
         small,
         "P-0123/0.xml inflates to more than the 1000 bytes it claims (a zip bomb?)"},
        {"a part that claims 300 MiB, against the default bounds",
         [](const QString& d) {
             const QString path = Write(d, Shape(20));
             PatchClaimedSize(path, "P-0123/0.xml", 300u * 1024 * 1024);
             return path;
         },
         {},
         {},
         {},
         "P-0123/0.xml claims 300 MiB inflated, more than the bound of 256 MiB"},
        {"parts that together inflate to more than the bound",
         [&](const QString& d) {
             ProjectShape s = big(50);
             s.manufacturer[1].data.insert(s.manufacturer[1].data.indexOf("<Static>") + 8,
                                           "<!--" + QByteArray(60 * 1024, 'p') + "-->");
             return Write(d, s);
         },
         {},
         {},
         KnxBudget{64 * 1024, 100 * 1024},
         "a zip bomb"},
        {"an address beyond 16 bits",
         [](const QString& d) {
             ProjectShape s = Shape(20);
             s.installations = "<Installation Name=\"\"><GroupAddresses><GroupRanges>" +
                               testing_knx::GroupAddressXml(1, 70000, QStringLiteral("Weit")) +
                               "</GroupRanges></GroupAddresses></Installation>\n";
             return Write(d, s);
         },
         {},
         {},
         {},
         "P-0123/0.xml, line 5: the group address \"70000\" is not a number"},
        {"installation data with a wrong end tag",
         [](const QString& d) {
             ProjectShape s = Shape(20);
             s.installations.replace("</GroupRanges>", "</GroupRange>");
             return Write(d, s);
         },
         {},
         {},
         {},
         "P-0123/0.xml, line 25: mismatched tag"},
        {"installation data cut off",
         [](const QString& d) {
             ProjectShape s = Shape(20);
             s.installationXml =
                 "<?xml version=\"1.0\"?>\n<KNX><Project><Installations>\n"
                 "<Installation Name=\"\"><GroupAddresses>";
             return Write(d, s);
         },
         {},
         {},
         {},
         "P-0123/0.xml, line 3: "},
        {"a zip archive without a project",
         [](const QString& d) {
             const QString path = d + QStringLiteral("/other.zip");
             testing_knx::WriteZip(path, {{QStringLiteral("readme.txt"), "hello", {}, false}});
             return path;
         },
         {},
         {},
         {},
         "not a KNX project file: the archive holds no project"},
        {"no zip archive",
         [](const QString& d) {
             const QString path = d + QStringLiteral("/text.knxproj");
             QFile f(path);
             EXPECT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("PK\x03\x04 but nothing after the signature");
             return path;
         },
         {},
         {},
         {},
         "not a KNX project file: it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = c.make(dir.path());
        KnxProjectOptions options;
        options.password = c.password;
        options.installation = c.installation;
        options.budget = c.budget;
        GroupAddressExport out;
        ExportProblem problem;
        EXPECT_FALSE(ReadKnxProject(path, options, &out, &problem));
        EXPECT_EQ(problem.line, 0);
        EXPECT_TRUE(problem.reason.contains(QString::fromUtf8(c.reason)))
            << problem.reason.toStdString();
    }
}

TEST(KnxProject, SaysWhetherAProjectIsProtected) {
    QTemporaryDir dir;
    bool isProtected = true;
    ExportProblem problem;
    ASSERT_TRUE(KnxProjectIsProtected(Write(dir.path(), Shape(20)), &isProtected, &problem));
    EXPECT_FALSE(isProtected);
    ASSERT_TRUE(KnxProjectIsProtected(Write(dir.path(), Protected(Shape(21), kGeheim6Key)),
                                      &isProtected, &problem));
    EXPECT_TRUE(isProtected);
    EXPECT_FALSE(KnxProjectIsProtected(dir.path() + QStringLiteral("/none.knxproj"), &isProtected,
                                       &problem));
    EXPECT_TRUE(problem.reason.startsWith(QStringLiteral("not a KNX project file")))
        << problem.reason.toStdString();
}

TEST(KnxProject, StartsAsAZipArchive) {
    EXPECT_TRUE(LooksLikeKnxProject(QByteArray("PK\x03\x04rest", 8)));
    EXPECT_FALSE(LooksLikeKnxProject("Main;Middle;Sub"));
    EXPECT_FALSE(LooksLikeKnxProject("PK"));
}

}  // namespace
}  // namespace config
