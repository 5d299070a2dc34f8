// Importing KNX project files through the real program into the real store, read back
// through Init of the real module: open and protected projects (the password read from
// standard input), a wrong password, the choice of installation, and the options that pick
// what is written (--under, --dry-run) on a project whose functions share names, and an
// actuator whose lamps are typed only through its program's modules.
#include <QTemporaryDir>
#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "tests/config/ConfigTestSupport.h"
#include "tests/config/KnxProjectFixture.h"

namespace {

using testing_knx::GroupAddressXml;
using testing_knx::ProjectShape;

// The ETS6 zip password of "Geheim-6" (see KnxProjectTest.cpp).
constexpr char kGeheim6Key[] = "vgRBX/zDn1p/9Co4U14WoVLjLdUXJ5Uqq2OG/NJQhws=";

// An installation of a switch with a type of its own, a brightness value typed only in the
// application program, and a dimming address (3.007, skipped); a second installation
// "Garage" with one switch.
ProjectShape Project(int schema) {
    const bool ets6 = schema >= 21;
    ProjectShape shape;
    shape.schema = schema;
    shape.manufacturer = testing_knx::StandardManufacturer();
    shape.installations =
        "<Installation Name=\"Haus\"><Topology><Area Address=\"1\"><Line Address=\"1\">"
        "<DeviceInstance Id=\"P-0123-0_DI-1\" Hardware2ProgramRefId=\"" +
        QByteArray(testing_knx::kHardwareProgram) + "\"><ComObjectInstanceRefs>" +
        (ets6 ? QByteArray("<ComObjectInstanceRef RefId=\"O-1_R-2\" Links=\"GA-3\" />")
              : QByteArray("<ComObjectInstanceRef RefId=\"O-1_R-2\"><Connectors><Send "
                           "GroupAddressRefId=\"P-0123-0_GA-3\" /></Connectors>"
                           "</ComObjectInstanceRef>")) +
        "</ComObjectInstanceRefs></DeviceInstance></Line></Area></Topology>"
        "<GroupAddresses><GroupRanges>" +
        GroupAddressXml(1, 2305, QStringLiteral("Küche schalten"), QStringLiteral("DPST-1-1")) +
        GroupAddressXml(2, 2306, QStringLiteral("Küche dimmen"), QStringLiteral("DPST-3-7")) +
        GroupAddressXml(3, 2307, QStringLiteral("Küche Wert")) +
        "</GroupRanges></GroupAddresses></Installation>\n"
        "<Installation Name=\"Garage\"><GroupAddresses><GroupRanges>" +
        GroupAddressXml(1, 4097, QStringLiteral("Tor"), QStringLiteral("DPST-1-1")) +
        "</GroupRanges></GroupAddresses></Installation>\n";
    return shape;
}

const QList<QStringList> kHausRows = {Row("Küche schalten", "1/1/1", "Switch", 1),
                                      Row("Küche Wert", "1/1/3", "Dimmer", 2)};

TEST(ConfigProjectImport, ReadsOpenAndProtectedProjectFiles) {
    QTemporaryDir dir;
    const struct {
        const char* what;
        ProjectShape shape;
        QByteArray input;
        const char* format;
    } cases[] = {
        {"ETS5, open", Project(20), {}, "ETS5 project"},
        {"ETS5, protected",
         [] {
             ProjectShape s = Project(20);
             s.zipPassword = "Geheim-5";
             return s;
         }(),
         "Geheim-5\n", "ETS5 project"},
        {"ETS6, protected",
         [] {
             ProjectShape s = Project(21);
             s.zipPassword = kGeheim6Key;
             s.aes = true;
             return s;
         }(),
         "Geheim-6\r\n", "ETS6 project"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path =
            testing_knx::WriteProject(dir.path(), QStringLiteral("p%1.knxproj").arg(++n), c.shape);
        const Ran ran = RunConfig({"import", path, "--replace"}, c.input);
        ASSERT_EQ(ran.exitCode, 0) << ran;
        EXPECT_TRUE(ran.Lines().value(0).contains(c.format)) << ran;
        EXPECT_TRUE(ran.out.contains("DPST-3-7")) << ran;  // the dimming address, skipped
        const PluginView view = ReadThroughPlugin();
        ASSERT_FALSE(view.initFailed) << view.initError;
        EXPECT_EQ(view.rows, kHausRows);
    }
}

TEST(ConfigProjectImport, LampsOfAModuleActuatorTakeTheirTypesFromTheModule) {
    // A two-channel actuator whose program is built of modules (ETS6): no address has a type
    // of its own, so each lamp's kind comes from the module definition's object or reference;
    // an object of a module the program does not define leaves its address untyped.
    QTemporaryDir dir;
    ProjectShape shape;
    shape.schema = 21;
    shape.installations = testing_knx::ModuleInstallation(true);
    shape.manufacturer = testing_knx::StandardManufacturer({}, testing_knx::ActuatorModuleDefs());
    const QString path = testing_knx::WriteProject(dir.path(), QStringLiteral("m.knxproj"), shape);
    const Ran ran = RunConfig({"import", path, "--replace"});
    ASSERT_EQ(ran.exitCode, 0) << ran;
    EXPECT_TRUE(ran.out.contains("DPST-9-1")) << ran;  // the heating's temperature, skipped
    const QStringList lines = ran.Lines();
    for (const char* name : {"Unbekannt", "Untermodul"}) {
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const QString& l) {
            return l.contains(QString::fromUtf8(name));
        });
        ASSERT_NE(line, lines.end()) << name << ran;
        EXPECT_TRUE(line->contains("no datapoint type")) << line->toStdString();
    }
    EXPECT_EQ(ReadThroughPlugin().rows, (QList<QStringList>{
                                            Row("Kanal A schalten", "1/1/1", "Switch", 1),
                                            Row("Kanal A Wert", "1/1/2", "Dimmer", 2),
                                            Row("Kanal B schalten", "1/1/3", "Switch", 3),
                                            Row("Kanal B Wert", "1/1/4", "Dimmer", 4),
                                            Row("Zentral", "1/1/8", "Dimmer", 5),
                                        }));
}

TEST(ConfigProjectImport, AWrongPasswordWritesNothing) {
    ASSERT_EQ(RunConfig({"device", "add", "Desk", "7/7/7", "dimmer", "40"}).exitCode, 0);
    const QByteArray before = SettingsBytes();
    QTemporaryDir dir;
    ProjectShape shape = Project(21);
    shape.zipPassword = kGeheim6Key;
    shape.aes = true;
    const QString path = testing_knx::WriteProject(dir.path(), QStringLiteral("p.knxproj"), shape);
    for (const QByteArray& input : {QByteArray("Geheim-7\n"), QByteArray()}) {
        const Ran ran = RunConfig({"import", path, "--replace"}, input);
        EXPECT_EQ(ran.exitCode, 1) << ran;
        EXPECT_TRUE(ran.err.contains(input.isEmpty() ? "it is protected by a password"
                                                     : "the password does not open the project"))
            << ran;
        EXPECT_TRUE(ran.err.contains("nothing written")) << ran;
        EXPECT_EQ(SettingsBytes(), before);
    }
}

TEST(ConfigProjectImport, TakesTheNamedInstallation) {
    QTemporaryDir dir;
    const QString path =
        testing_knx::WriteProject(dir.path(), QStringLiteral("p.knxproj"), Project(20));
    Ran ran = RunConfig({"import", path, "--installation", "Garage"});
    ASSERT_EQ(ran.exitCode, 0) << ran;
    EXPECT_EQ(ReadThroughPlugin().rows, (QList<QStringList>{Row("Tor", "2/0/1", "Switch", 1)}));
    ran = RunConfig({"import", path, "--installation=Keller"});
    EXPECT_EQ(ran.exitCode, 1) << ran;
    EXPECT_TRUE(ran.err.contains(
        "no installation named \"Keller\"; it has \"Haus\", \"Garage\"; nothing written"))
        << ran;
}

TEST(ConfigProjectImport, LightsOfOneNameInTwoRoomsUnderAndDryRun) {
    QTemporaryDir dir;
    ProjectShape shape;
    shape.schema = 21;
    shape.installations = testing_knx::RoomsInstallation();
    const QString path = testing_knx::WriteProject(dir.path(), QStringLiteral("r.knxproj"), shape);
    const QList<QStringList> kitchen = {Row("Deckenlicht (Küche)", "1/0/1", "Switch", 1),
                                        Row("Deckenlicht (Küche)", "1/0/2", "Dimmer", 1)};
    const QList<QStringList> all =
        kitchen + QList<QStringList>{Row("Deckenlicht (Flur)", "2/0/1", "Switch", 2),
                                     Row("Deckenlicht (Flur)", "2/0/2", "Dimmer", 2),
                                     Row("Wandlicht (Dach) 1", "3/0/1", "Switch", 3),
                                     Row("Wandlicht (Dach) 2", "3/0/2", "Switch", 4),
                                     Row("Dach Steckdose", "3/0/3", "Switch", 5),
                                     Row("Terrasse", "3/0/4", "Switch", 6)};
    const struct {
        const char* what;
        QStringList options;
        std::optional<QList<QStringList>> written;  // none: nothing written
        const char* says;
    } cases[] = {
        {"dry run",
         {"--dry-run"},
         std::nullopt,
         "Dry run: nothing written; the table would hold 8 devices"},
        {"dry run under a middle group",
         {"--dry-run", "--under", "1/0"},
         std::nullopt,
         "Dry run: nothing written; the table would hold 2 devices"},
        {"all", {}, all, "Added: 8 devices on 6 channels"},
        {"under a main group",
         {"--under", "2"},
         QList<QStringList>{Row("Deckenlicht (Flur)", "2/0/1", "Switch", 1),
                            Row("Deckenlicht (Flur)", "2/0/2", "Dimmer", 1)},
         "Left out: 7 addresses not under 2"},
        {"under a middle group", {"--under", "1/0"}, kitchen, "Added: 2 devices on 1 channel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = SettingsBytes();
        QStringList args{"import", path, "--replace"};
        args += c.options;
        const Ran ran = RunConfig(args);
        ASSERT_EQ(ran.exitCode, 0) << ran;
        EXPECT_TRUE(ran.out.contains(c.says)) << ran;
        if (c.written) {
            EXPECT_EQ(ReadThroughPlugin().rows, *c.written);
        } else {
            EXPECT_EQ(SettingsBytes(), before);
            EXPECT_TRUE(ReadThroughPlugin().rows.isEmpty());
        }
    }
}

}  // namespace
