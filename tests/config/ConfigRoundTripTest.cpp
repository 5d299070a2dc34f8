// Export writes the device table as CSV that import reads back to the same table: same order,
// same channels, names with commas, quotes, line breaks and any script; also after a
// spreadsheet has saved it again with its own separator, code page and line ends.
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/config/ConfigTestSupport.h"

namespace {

struct Device {
    QString name;
    const char* address;
    const char* kind;
    int channel;
};

void AddAll(const std::vector<Device>& devices, const QStringList& where = {}) {
    for (const Device& d : devices) {
        const Ran ran = RunConfig(where + QStringList{"device", "add", "--", d.name, d.address,
                                                      d.kind, QString::number(d.channel)});
        ASSERT_EQ(ran.exitCode, 0) << ran;
    }
}

const std::vector<Device> kAwkward = {
    {"Hall, left", "1/2/3", "dimmer", 12},
    {"Say \"hi\"", "1/2/4", "switch", 12},
    {"two\nlines\r\nand CR LF", "0/0/1", "dimmer", 1024},
    {"Ελληνικά φως", "31/7/255", "switch", 1},
    {"日本語の照明 💡", "1/515", "dimmer", 3},
    {"  padded  ", "2563", "switch", 3},  // same address as the first, another channel
    {"semi;colon\ttab\\back", "1/2/3", "dimmer", 13},
    {"-starts with a dash", "0/0/2", "switch", 2},
    {"=SUM(A1)", "15/0/0", "dimmer", 500},
    {"'quoted", "15/0/1", "dimmer", 501},
    {"@user\t", "15/0/2", "switch", 502},
    // Same address, kind and channel, another name: both come back.
    {"Twin one", "15/0/3", "dimmer", 503},
    {"Twin two", "15/0/3", "dimmer", 503},
};

TEST(ConfigRoundTrip, ExportThenImportGivesTheSameTable) {
    AddAll(kAwkward);
    const PluginView original = ReadThroughPlugin();
    ASSERT_EQ(original.rows.size(), static_cast<qsizetype>(kAwkward.size()));

    QTemporaryDir dir;
    const QString file = dir.path() + "/devices.csv";
    const Ran exported = RunConfig({"export", file});
    ASSERT_EQ(exported.exitCode, 0) << exported;

    // Into another application's empty settings: the same rows, in the same order, with the
    // file's channels whatever --first-channel says.
    const Ran imported = RunConfig({"--app", "Second", "import", file, "--first-channel", "900"});
    ASSERT_EQ(imported.exitCode, 0) << imported;
    EXPECT_TRUE(imported.out.contains("with DMX channels")) << imported;
    EXPECT_TRUE(imported.out.contains("--first-channel is not used")) << imported;
    EXPECT_EQ(ReadThroughPlugin("Second").rows, original.rows);

    // Over the table it came from, with --replace: nothing changes, not even a byte.
    const QByteArray before = SettingsBytes();
    const Ran again = RunConfig({"import", file, "--replace"});
    ASSERT_EQ(again.exitCode, 0) << again;
    EXPECT_EQ(SettingsBytes(), before);
    // And without --replace every device is already there.
    const Ran twice = RunConfig({"import", file});
    ASSERT_EQ(twice.exitCode, 0) << twice;
    EXPECT_TRUE(twice.out.contains("Added: none")) << twice;
    EXPECT_EQ(SettingsBytes(), before);
}

TEST(ConfigRoundTrip, ExportIsUtf8CsvWithTheHeaderAndQuotingOfRfc4180) {
    AddAll({{"Hall, left", "1/2/3", "dimmer", 12},
            {"Say \"hi\"", "1/2/4", "switch", 13},
            {"Küche\nInsel", "0/0/7", "dimmer", 1},
            {"plain", "2/0/1", "switch", 1024},
            {"=1+1", "2/0/2", "dimmer", 5}});
    const QByteArray expected =
        "Name,Group address,Type,DMX channel\n"
        "\"Hall, left\",1/2/3,Dimmer,12\n"
        "\"Say \"\"hi\"\"\",1/2/4,Switch,13\n"
        "\"K\xC3\xBC"
        "che\nInsel\",0/0/7,Dimmer,1\n"
        "plain,2/0/1,Switch,1024\n"
        "'=1+1,2/0/2,Dimmer,5\n";  // a spreadsheet would run it
    const Ran out = RunConfig({"export", "-"});
    ASSERT_EQ(out.exitCode, 0) << out;
    EXPECT_EQ(out.out.toUtf8(), expected);
    EXPECT_TRUE(out.err.isEmpty()) << out;

    QTemporaryDir dir;
    const QString file = dir.path() + "/devices.csv";
    ASSERT_EQ(RunConfig({"export", file}).exitCode, 0);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), expected);
}

TEST(ConfigRoundTrip, ExportOfAnEmptyTableIsTheHeaderAlone) {
    const Ran out = RunConfig({"export", "-"});
    ASSERT_EQ(out.exitCode, 0) << out;
    EXPECT_EQ(out.out, "Name,Group address,Type,DMX channel\n");
}

// A spreadsheet that saves the table again as "CSV" writes its own separator, its code page
// and CR LF, and quotes every field: the channels and the order survive.
TEST(ConfigRoundTrip, SpreadsheetSavedCopyImportsToTheSameTable) {
    const std::vector<Device> devices = {{"Küche; Insel", "1/2/3", "dimmer", 20},
                                         {"Bad \"oben\"", "1/2/3", "switch", 7},
                                         {"Flur – 1", "0/1/2", "dimmer", 1}};
    AddAll(devices);
    const PluginView original = ReadThroughPlugin();
    const QString text =
        "\"Name\";\"Group address\";\"Type\";\"DMX channel\"\r\n"
        "\"Küche; Insel\";\"1/2/3\";\"Dimmer\";\"20\"\r\n"
        "\"Bad \"\"oben\"\"\";\"1/2/3\";\"Switch\";\"7\"\r\n"
        "\"Flur – 1\";\"0/1/2\";\"Dimmer\";\"1\"\r\n";
    QStringEncoder windows1252("windows-1252");
    ASSERT_TRUE(windows1252.isValid());
    QTemporaryDir dir;
    const QString file = dir.path() + "/saved.csv";
    WriteFile(file, windows1252.encode(text));
    const Ran ran = RunConfig({"--app", "Copy", "import", file});
    ASSERT_EQ(ran.exitCode, 0) << ran;
    EXPECT_TRUE(ran.out.contains("Windows-1252")) << ran;
    EXPECT_EQ(ReadThroughPlugin("Copy").rows, original.rows);
}

}  // namespace
