// varnell-config's commands through the real program and the real store in the test's home,
// each effect read back the way the plug-in reads it (Init of the real module, then its
// dialog) and with `varnell-host store get`.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <functional>

#include <gtest/gtest.h>

#include "tests/config/ConfigTestSupport.h"
#include "tests/support/WaitFor.h"

namespace {

struct SetCase {
    const char* name;
    QStringList args;
    const char* key;     // the settings key written
    const char* stored;  // as `store get` prints it
    std::function<void(const PluginView&)> check;
};

void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.name;
}

class SetCommand : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetCommand, WritesTheKeyThatInitReadsAndTheDialogShows) {
    const SetCase& c = GetParam();
    const Ran ran = RunConfig(c.args);
    ASSERT_EQ(ran.exitCode, 0) << ran;
    EXPECT_EQ(StoreGet(c.key), c.stored);
    const PluginView view = ReadThroughPlugin();
    ASSERT_FALSE(view.initFailed) << view.initError;
    c.check(view);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SetCommand,
    ::testing::Values(
        SetCase{"server",
                {"set", "server", "knx-gw.local"},
                "Server",
                "\"knx-gw.local\"",
                [](const PluginView& v) { EXPECT_EQ(v.server, "knx-gw.local"); }},
        SetCase{"server_with_non_ascii",
                {"set", "server", "Hausserver-ß.local"},
                "Server",
                "\"Hausserver-ß.local\"",
                [](const PluginView& v) { EXPECT_EQ(v.server, "Hausserver-ß.local"); }},
        SetCase{"port",
                {"set", "port", "7010"},
                "Port",
                "\"7010\"",
                [](const PluginView& v) { EXPECT_EQ(v.port, "7010"); }},
        // The number forms the dialog's port box takes.
        SetCase{"port_hexadecimal",
                {"set", "port", "&H1B5B"},
                "Port",
                "\"7003\"",
                [](const PluginView& v) { EXPECT_EQ(v.port, "7003"); }},
        SetCase{"port_half_to_even",
                {"set", "port", " 7004.5 "},
                "Port",
                "\"7004\"",
                [](const PluginView& v) { EXPECT_EQ(v.port, "7004"); }},
        SetCase{"port_highest",
                {"set", "port", "65535"},
                "Port",
                "\"65535\"",
                [](const PluginView& v) { EXPECT_EQ(v.port, "65535"); }},
        SetCase{"delayed_start_off",
                {"set", "delayed-start", "off"},
                "DelayedStart",
                "\"False\"",
                [](const PluginView& v) { EXPECT_FALSE(v.delayedStart); }},
        SetCase{"delayed_start_on",
                {"set", "delayed-start", "ON"},
                "DelayedStart",
                "\"True\"",
                [](const PluginView& v) { EXPECT_TRUE(v.delayedStart); }},
        // The plug-in does not read the rate limit yet: it must at least not disturb Init.
        SetCase{"max_rate",
                {"set", "max-rate", "25"},
                "MaxTelegramsPerSecond",
                "\"25\"",
                [](const PluginView& v) { EXPECT_EQ(v.server, "localhost"); }},
        SetCase{"max_rate_none",
                {"set", "max-rate", "0"},
                "MaxTelegramsPerSecond",
                "\"0\"",
                [](const PluginView& v) { EXPECT_EQ(v.port, "7003"); }},
        SetCase{"options_of_another_section",
                {"--app", "Lumetra", "--plugin-file=Varnell.out.so", "set", "server", "x"},
                "Server",
                "\"x\"",
                [](const PluginView& v) { EXPECT_EQ(v.server, "x"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigCommands, AppAndPluginFileChooseTheSection) {
    ASSERT_EQ(RunConfig({"--app", "My Show", "--plugin-file", "Other.out.so", "set", "server",
                         "other-host"})
                  .exitCode,
              0);
    EXPECT_EQ(StoreGet("Server", "My Show", "Other.out.so"), "\"other-host\"");
    EXPECT_EQ(StoreGet("Server"), "absent");  // the default section is untouched
    EXPECT_EQ(ReadThroughPlugin("My Show", "Other.out.so").server, "other-host");
    EXPECT_EQ(ReadThroughPlugin().server, "localhost");
}

TEST(ConfigCommands, PasswordFromStandardInputIsStoredProtectedOnlyAndNeverPrinted) {
    const QByteArray secret = "Zq9 pass,wörd";
    const Ran set = RunConfig({"set", "password"}, secret + "\r\nsecond line ignored\n");
    ASSERT_EQ(set.exitCode, 0) << set;
    EXPECT_FALSE(set.out.contains(QString::fromUtf8(secret)));
    EXPECT_FALSE(set.err.contains(QString::fromUtf8(secret)));

    // Init decrypts it to exactly the line typed (without its CR LF).
    EXPECT_EQ(ReadThroughPlugin().password, QString::fromUtf8(secret));
    EXPECT_TRUE(StoreGet("PW").startsWith("\"varnell-secretbox:1:"))
        << StoreGet("PW").toStdString();
    EXPECT_EQ(SettingsBytes().indexOf(secret), -1);
    EXPECT_EQ(SettingsBytes().indexOf("Zq9"), -1);

    const Ran show = RunConfig({"show"});
    ASSERT_EQ(show.exitCode, 0) << show;
    EXPECT_TRUE(show.out.contains(QRegularExpression("Password: +set\n"))) << show;
    EXPECT_FALSE(show.out.contains("Zq9"));
}

TEST(ConfigCommands, ShowTellsAPlainTextPasswordFromAProtectedOneAndNone) {
    const Ran none = RunConfig({"show"});
    ASSERT_EQ(none.exitCode, 0) << none;
    EXPECT_TRUE(none.out.contains(QRegularExpression("Password: +not set\n"))) << none;

    StoreSet("PW", "handTyped");
    const Ran plain = RunConfig({"show"});
    EXPECT_TRUE(plain.out.contains("set, in plain text")) << plain;
    EXPECT_FALSE(plain.out.contains("handTyped"));

    // An empty line is the empty password: none.
    ASSERT_EQ(RunConfig({"set", "password"}, "\n").exitCode, 0);
    EXPECT_TRUE(RunConfig({"show"}).out.contains(QRegularExpression("Password: +not set\n")));
    EXPECT_EQ(ReadThroughPlugin().password, "");
}

TEST(ConfigCommands, PasswordWithoutInputIsAUsageErrorAndWritesNothing) {
    ASSERT_EQ(RunConfig({"set", "server", "keep"}).exitCode, 0);
    const QByteArray before = SettingsBytes();
    const Ran ran = RunConfig({"set", "password"});  // standard input ends at once
    EXPECT_EQ(ran.exitCode, 2) << ran;
    EXPECT_TRUE(ran.err.contains("no password")) << ran;
    EXPECT_EQ(SettingsBytes(), before);
}

TEST(ConfigCommands, DevicesAddedAndRemovedAreWhatInitReads) {
    const QList<QStringList> adds = {
        {"device", "add", "Hall dimmer", "1/2/3", "dimmer", "12"},
        {"device", "add", "Hall switch", "1/515", "switch", "12"},  // two-level form
        {"device", "add", "Door", "2565", "Switch", "1024"},        // one number
        {"device", "add", "Garden, east", "31/7/255", "DIMMER", "1"},
    };
    for (const QStringList& add : adds)
        ASSERT_EQ(RunConfig(add).exitCode, 0) << RunConfig({"show"});
    PluginView view = ReadThroughPlugin();
    ASSERT_EQ(view.rows, (QList<QStringList>{Row("Hall dimmer", "1/2/3", "Dimmer", 12),
                                             Row("Hall switch", "1/2/3", "Switch", 12),
                                             Row("Door", "1/2/5", "Switch", 1024),
                                             Row("Garden, east", "31/7/255", "Dimmer", 1)}));

    // Removing the second moves the later ones up; removing the last leaves no keys behind.
    ASSERT_EQ(RunConfig({"device", "remove", "2"}).exitCode, 0);
    ASSERT_EQ(RunConfig({"device", "remove", "3"}).exitCode, 0);
    view = ReadThroughPlugin();
    EXPECT_EQ(view.rows, (QList<QStringList>{Row("Hall dimmer", "1/2/3", "Dimmer", 12),
                                             Row("Door", "1/2/5", "Switch", 1024)}));
    EXPECT_EQ(StoreGet("EntryCount"), "\"2\"");
    EXPECT_EQ(StoreGet("EntryGroupAddress_2"), "\"2565\"");
    EXPECT_EQ(StoreGet("EntryName_3"), "absent");
    EXPECT_EQ(StoreGet("EntryDMXAddress_4"), "absent");
    EXPECT_EQ(SettingsBytes().indexOf("Garden"), -1);
}

TEST(ConfigCommands, ShowListsTheSettingsAndTheTableAsTheDialogDoes) {
    ASSERT_EQ(RunConfig({"set", "server", "10.0.0.7"}).exitCode, 0);
    ASSERT_EQ(RunConfig({"set", "delayed-start", "off"}).exitCode, 0);
    ASSERT_EQ(RunConfig({"set", "max-rate", "40"}).exitCode, 0);
    ASSERT_EQ(RunConfig({"device", "add", "Two\nlines", "1/2/3", "dimmer", "7"}).exitCode, 0);
    const Ran show = RunConfig({"show"});
    ASSERT_EQ(show.exitCode, 0) << show;
    const QStringList lines = show.Lines();
    EXPECT_TRUE(lines.contains("  Server:                    10.0.0.7")) << show;
    EXPECT_TRUE(lines.contains("  Port:                      7003")) << show;
    EXPECT_TRUE(lines.contains("  Delayed start:             off")) << show;
    EXPECT_TRUE(lines.contains("  Max telegrams per second:  40")) << show;
    EXPECT_TRUE(lines.contains("Devices: 1")) << show;
    // One line per device, its line break shown as an escape.
    EXPECT_TRUE(lines.contains("  1  Two\\nlines  1/2/3          Dimmer  7")) << show;
    EXPECT_TRUE(show.out.contains(SettingsFile())) << show;
}

// The file may hold comments, other sections and other programs' keys: a command changes its
// own lines and nothing else.
TEST(ConfigCommands, CommentsOtherSectionsAndKeysAreKeptByteForByte) {
    QDir().mkpath(QFileInfo(SettingsFile()).absolutePath());
    const QByteArray before =
        "; written by hand\r\n"
        "[General]\r\n"
        "Theme=dark ; keep\r\n"
        "\r\n"
        "[Plugins]\r\n"
        "# the server\r\n"
        "Varnell.out.so\\Server=old-host\r\n"
        "Varnell.out.so\\Port=7003\r\n"
        "Other.out.so\\Server=other\r\n"
        "Varnell.out.so\\Unknown=kept\r\n";
    WriteFile(SettingsFile(), before);
    ASSERT_EQ(RunConfig({"set", "server", "new-host"}).exitCode, 0);
    QByteArray expected = before;
    expected.replace("Server=old-host", "Server=new-host");
    EXPECT_EQ(SettingsBytes(), expected);
}

// Devices a command does not change keep their lines as written, also in forms the store
// reads but would not write itself.
TEST(ConfigCommands, DevicesThatDoNotChangeKeepTheirLinesAsWritten) {
    QDir().mkpath(QFileInfo(SettingsFile()).absolutePath());
    const QByteArray device1 =
        "Varnell.out.so\\EntryName_1=Hall\n"
        "Varnell.out.so\\EntryGroupAddress_1=2563.0\n"
        "Varnell.out.so\\EntryType_1=+1\n"
        "Varnell.out.so\\EntryDMXAddress_1=  12\n";
    WriteFile(SettingsFile(), "[Plugins]\nVarnell.out.so\\EntryCount=1\n" + device1);
    ASSERT_EQ(RunConfig({"device", "add", "Door", "1/2/5", "dimmer", "3"}).exitCode, 0);
    ASSERT_EQ(RunConfig({"import", Fixture("two-level-semicolon-utf8.csv")}).exitCode, 0);
    EXPECT_TRUE(SettingsBytes().contains(device1)) << SettingsBytes().toStdString();
    EXPECT_EQ(
        ReadThroughPlugin().rows,
        (QList<QStringList>{Row("Hall", "1/2/3", "Switch", 12), Row("Door", "1/2/5", "Dimmer", 3),
                            Row("Kellerlicht", "5/1/44", "Dimmer", 13),
                            Row("Heizraum", "5/2/3", "Switch", 14)}));
}

// Every malformed command line: exit 2, a message saying what is wrong and how to call the
// program, nothing written.
struct UsageCase {
    QStringList args;
    const char* says;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.args.join(' ').toStdString();
}

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, ExitsTwoAndWritesNothing) {
    ASSERT_EQ(RunConfig({"set", "server", "before"}).exitCode, 0);
    const QByteArray before = SettingsBytes();
    const Ran ran = RunConfig(GetParam().args);
    EXPECT_EQ(ran.exitCode, 2) << ran;
    EXPECT_TRUE(ran.out.isEmpty()) << ran;
    EXPECT_TRUE(ran.err.contains(GetParam().says)) << ran;
    EXPECT_TRUE(ran.err.contains("usage: varnell-config")) << ran;
    EXPECT_EQ(SettingsBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageError,
    ::testing::Values(
        UsageCase{{}, "no command"}, UsageCase{{"frobnicate"}, "unknown command \"frobnicate\""},
        UsageCase{{"--no-such-option"}, "no-such-option"}, UsageCase{{"show", "more"}, "more"},
        UsageCase{{"--app"}, "Missing value after '--app'"},
        UsageCase{{"--app=", "show"}, "--app needs a name"},
        UsageCase{{"--app", "A", "--app", "B", "show"}, "twice"}, UsageCase{{"set"}, "set needs"},
        UsageCase{{"set", "colour", "red"}, "colour"},
        UsageCase{{"set", "server", ""}, "host name"},
        UsageCase{{"set", "server", "a", "b"}, "\"b\""},
        UsageCase{{"set", "server", " Hausserver "}, "blanks or control characters"},
        UsageCase{{"set", "server", "knx\tgw"}, "blanks or control characters"},
        UsageCase{{"set", "server", "knx\x01gw"}, "blanks or control characters"},
        UsageCase{{"set", "port", "0"}, "1 to 65535"},
        UsageCase{{"set", "port", "65536"}, "1 to 65535"},
        UsageCase{{"set", "port", "-1"}, "\"-1\": a negative number is no value here"},
        UsageCase{{"set", "port", "--", "-1"}, "1 to 65535"},
        UsageCase{{"set", "port", "abc"}, "\"abc\""},
        UsageCase{{"set", "port", "7003x"}, "\"7003x\""},
        UsageCase{{"set", "port"}, "needs a value"},
        UsageCase{{"set", "delayed-start", "maybe"}, "on or off"},
        UsageCase{{"set", "max-rate", "-1"}, "\"-1\""},
        UsageCase{{"set", "max-rate", "--", "-1"}, "max-rate \"-1\" is not a whole number"},
        UsageCase{{"set", "max-rate", "2.5"}, "\"2.5\""},
        UsageCase{{"set", "max-rate", "2147483648"}, "\"2147483648\""},
        UsageCase{{"set", "password", "inline"}, "takes no argument"},
        UsageCase{{"device"}, "add or remove"},
        UsageCase{{"device", "add", "Hall", "1/2/3", "dimmer"}, "needs NAME"},
        UsageCase{{"device", "add", "", "1/2/3", "dimmer", "1"}, "needs a name"},
        UsageCase{{"device", "add", "Hall", "1/2/3/4", "dimmer", "1"},
                  "\"1/2/3/4\" is not a group address"},
        UsageCase{{"device", "add", "Hall", "a/2/3", "dimmer", "1"}, "not a group address"},
        UsageCase{{"device", "add", "Hall", "", "dimmer", "1"}, "not a group address"},
        UsageCase{{"device", "add", "Hall", "1/2/-", "dimmer", "1"}, "not a group address"},
        UsageCase{{"device", "add", "Hall", "1048576/0/0", "dimmer", "1"}, "not a group address"},
        // The KNX ranges, no longer carried into the next group.
        UsageCase{{"device", "add", "Hall", "1/0/300", "dimmer", "1"},
                  "\"1/0/300\" is outside the KNX group addresses: the sub group is 0 to 255"},
        UsageCase{{"device", "add", "Hall", "1/8/0", "dimmer", "1"}, "middle group is 0 to 7"},
        UsageCase{{"device", "add", "Hall", "32/0/0", "dimmer", "1"}, "main group is 0 to 31"},
        UsageCase{{"device", "add", "Hall", "1/2048", "dimmer", "1"}, "0 to 2047"},
        UsageCase{{"device", "add", "Hall", "65536", "dimmer", "1"}, "1 to 65535"},
        UsageCase{{"device", "add", "Hall", "0/0/0", "dimmer", "1"}, "0/0/0 is no group address"},
        UsageCase{{"device", "add", "Hall", "1/2/3", "fan", "1"}, "\"fan\""},
        UsageCase{{"device", "add", "Hall", "1/2/3", "dimmer", "0"}, "1 to 1024"},
        UsageCase{{"device", "add", "Hall", "1/2/3", "dimmer", "1025"}, "1 to 1024"},
        UsageCase{{"device", "add", "Hall", "1/2/3", "dimmer", "2.5"}, "1 to 1024"},
        UsageCase{{"device", "remove", "0"}, "\"0\""},
        UsageCase{{"device", "remove", "first"}, "\"first\""},
        UsageCase{{"import"}, "import needs"},
        UsageCase{{"import", "x.csv", "--first-channel", "0"}, "--first-channel"},
        UsageCase{{"import", "x.csv", "--first-channel", "1025"}, "--first-channel"},
        UsageCase{{"import", "x.csv", "--under", "1/8"}, "--under"},
        UsageCase{{"import", "x.csv", "--under", "1/2/3"}, "--under"},
        UsageCase{{"import", "x.csv", "--untyped", "fan"}, "--untyped"},
        UsageCase{{"import", "x.csv", "--replace", "--replace"}, "twice"},
        UsageCase{{"import", "x.csv", "--dry-run=yes"}, "Unexpected value after '--dry-run'"},
        UsageCase{{"show", "--installation", "Home"}, "belongs to import"},
        UsageCase{{"check", "now"}, "\"now\""}, UsageCase{{"send", "1"}, "send needs DEVICE"},
        UsageCase{{"send", "1", "256"}, "not a DMX level, 0 to 255"},
        UsageCase{{"send", "1", "2.5"}, "not a DMX level"},
        UsageCase{{"send", "", "2"}, "send needs a device"},
        UsageCase{{"--replace", "show"}, "belongs to import"},
        UsageCase{{"export"}, "export needs"}, UsageCase{{"export", "a", "b"}, "\"b\""}));

TEST(ConfigCommands, RemovingADeviceBeyondTheTableIsAUsageError) {
    ASSERT_EQ(RunConfig({"device", "add", "Hall", "1/2/3", "dimmer", "1"}).exitCode, 0);
    const QByteArray before = SettingsBytes();
    const Ran ran = RunConfig({"device", "remove", "2"});
    EXPECT_EQ(ran.exitCode, 2) << ran;
    EXPECT_TRUE(ran.err.contains("no device 2")) << ran;
    EXPECT_EQ(SettingsBytes(), before);
}

TEST(ConfigCommands, HelpAndVersion) {
    const Ran help = RunConfig({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: varnell-config")) << help;
    for (const char* word :
         {"show", "set server", "set password", "device add", "device remove", "import FILE",
          "--first-channel", "--under", "--untyped", "--replace", "--dry-run", "export FILE|-",
          "--version", "--include-state", "--installation", "check", "send DEVICE LEVEL"})
        EXPECT_TRUE(help.out.contains(word)) << word;
    const Ran version = RunConfig({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "varnell-config " VARNELL_VERSION "\n");
    EXPECT_TRUE(SettingsBytes().isEmpty());  // neither touches the store
}

}  // namespace

namespace {

// The program needs no display: while it waits for a password on standard input, its
// memory holds neither Qt's widgets nor the X11 connection library.
TEST(ConfigCommands, TheProgramLoadsNeitherQtWidgetsNorXcb) {
    QProcess process;
    process.start(BinPath("varnell-config"), {"set", "password"});
    ASSERT_TRUE(WaitFor([&] { return process.state() == QProcess::Running; }, 10000));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
    // Loaded before main() runs; read once the program waits (it printed nothing yet).
    QByteArray mapped;
    ASSERT_TRUE(WaitFor([&] {
        if (!maps.open(QIODevice::ReadOnly))
            return false;
        mapped = maps.readAll();
        maps.close();
        return mapped.contains("libQt6Core");
    }));
    EXPECT_FALSE(mapped.contains("libQt6Widgets")) << mapped.toStdString();
    EXPECT_FALSE(mapped.contains("libxcb")) << mapped.toStdString();
    process.write("\n");
    process.closeWriteChannel();
    EXPECT_TRUE(WaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(process.exitCode(), 0);
}

}  // namespace
