// ParseConfigCommand in-process, as tables: each command line gives its command's own type
// with the values checked, or a usage error that says what is wrong.
#include <gtest/gtest.h>

#include "model/DeviceType.h"
#include "tools/config/ConfigCommandLine.h"

namespace config {
namespace {

ConfigCommand Parsed(const QStringList& args) {
    const ParsedConfigCommand p = ParseConfigCommand(args);
    EXPECT_TRUE(p.ok) << args.join(' ').toStdString() << ": " << p.error.toStdString();
    return p.command;
}

TEST(ConfigCommandLine, EachCommandIsATypeOfItsOwn) {
    EXPECT_TRUE(std::holds_alternative<ShowCommand>(Parsed({"show"}).command));
    EXPECT_TRUE(std::holds_alternative<CheckCommand>(Parsed({"check"}).command));
    EXPECT_TRUE(std::holds_alternative<HelpCommand>(Parsed({"show", "--help"}).command));
    EXPECT_TRUE(std::holds_alternative<HelpCommand>(Parsed({"-h"}).command));
    EXPECT_TRUE(std::holds_alternative<VersionCommand>(Parsed({"--version"}).command));
    EXPECT_TRUE(std::holds_alternative<SetPasswordCommand>(Parsed({"set", "password"}).command));
    EXPECT_EQ(std::get<SetServerCommand>(Parsed({"set", "server", "knx-gw.local"}).command).server,
              "knx-gw.local");
    EXPECT_EQ(std::get<SetPortCommand>(Parsed({"set", "port", "&H1B5B"}).command).port, 7003);
    EXPECT_TRUE(
        std::get<SetDelayedStartCommand>(Parsed({"set", "delayed-start", "ON"}).command).on);
    EXPECT_EQ(std::get<SetMaxRateCommand>(Parsed({"set", "max-rate", "40"}).command).rate, 40);
    EXPECT_EQ(std::get<DeviceRemoveCommand>(Parsed({"device", "remove", "3"}).command).number, 3);
    EXPECT_EQ(std::get<ExportCommand>(Parsed({"export", "-"}).command).file, "-");

    const DeviceAddCommand add = std::get<DeviceAddCommand>(
        Parsed({"device", "add", "--", "-Hall", "1/515", "switch", "12"}).command);
    EXPECT_EQ(add.device, (VarnellDevice{"-Hall", 2563, typeSwitch, 12, -1}));

    const SendCommand send = std::get<SendCommand>(Parsed({"send", "Hall light", "255"}).command);
    EXPECT_EQ(send.device, "Hall light");
    EXPECT_EQ(send.level, 255);
}

TEST(ConfigCommandLine, ImportCarriesItsOptionsWhereverTheyStand) {
    const ConfigCommand c =
        Parsed({"--first-channel=101", "import", "--app", "Other", "project.knxproj", "--under",
                "1/2", "--untyped", "switch", "--include-state", "--installation", "Haus",
                "--replace", "--dry-run", "--plugin-file", "P.so"});
    EXPECT_EQ(c.app, "Other");
    EXPECT_EQ(c.pluginFile, "P.so");
    const ImportCommand& i = std::get<ImportCommand>(c.command);
    EXPECT_EQ(i.file, "project.knxproj");
    EXPECT_EQ(i.options.firstChannel, 101);
    ASSERT_TRUE(i.options.under);
    EXPECT_EQ(i.options.under->main, 1);
    EXPECT_EQ(i.options.under->middle, 2);
    EXPECT_EQ(i.options.untyped, Untyped::Switch);
    EXPECT_TRUE(i.options.includeState);
    EXPECT_TRUE(i.options.replace);
    EXPECT_TRUE(i.dryRun);
    EXPECT_EQ(i.installation, QStringLiteral("Haus"));

    const ImportCommand plain = std::get<ImportCommand>(Parsed({"import", "a.csv"}).command);
    EXPECT_FALSE(plain.options.firstChannel);
    EXPECT_FALSE(plain.options.under);
    EXPECT_EQ(plain.options.untyped, Untyped::Skip);
    EXPECT_FALSE(plain.options.includeState || plain.options.replace || plain.dryRun);
    EXPECT_FALSE(plain.installation.has_value());

    // The project tool's first installation may have an empty name, so it can be named.
    const ImportCommand unnamed =
        std::get<ImportCommand>(Parsed({"import", "p.knxproj", "--installation="}).command);
    ASSERT_TRUE(unnamed.installation.has_value());
    EXPECT_TRUE(unnamed.installation->isEmpty());
}

TEST(ConfigCommandLine, UsageErrorsSayWhatIsWrong) {
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{}, "no command given"},
        {{"import", "a.csv", "--replace", "--replace"}, "--replace given twice"},
        {{"--app", "A", "--app", "B", "show"}, "--app given twice"},
        {{"export", "f", "--under", "1"}, "--under belongs to import"},
        {{"device", "add", "Hall", "1/0/300", "dimmer", "1"}, "the sub group is 0 to 255"},
        {{"device", "add", "Hall", "0/0/0", "dimmer", "1"}, "0/0/0 is no group address"},
        {{"device", "add", "Hall", "-1/2/3", "dimmer", "1"}, "negative number"},
        {{"set", "server", "a b"}, "blanks or control characters"},
        {{"send", "Hall", "-1"}, "negative number"},
        {{"send", "Hall", "300"}, "0 to 255"},
        {{"send", "Hall"}, "send needs DEVICE"},
        {{"check", "x"}, "unexpected argument \"x\" after check"},
        {{"import", "a.csv", "--installation"}, "Missing value after '--installation'"},
        {{"import", "a.csv", "--untyped", "fan"}, "--untyped takes dimmer, switch or skip"},
        {{"import"}, "import needs the file"},
    };
    for (const auto& c : cases) {
        const ParsedConfigCommand p = ParseConfigCommand(c.args);
        EXPECT_FALSE(p.ok) << c.args.join(' ').toStdString();
        EXPECT_TRUE(p.error.contains(QString::fromUtf8(c.says)))
            << c.args.join(' ').toStdString() << ": " << p.error.toStdString();
    }
}

}  // namespace
}  // namespace config
