// Importing group-address exports through the real program into the real store, read back
// through Init of the real module: both CSV layouts of the KNX project tool with each
// separator and encoding, its XML export, range rows, datapoint types, two-level and free
// addresses, the import options, duplicates, channel overflow, and files that are no export.
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/config/ConfigTestSupport.h"

namespace {

struct Skip {
    int line;
    const char* reason;
};

struct FixtureCase {
    const char* name;
    const char* file;
    QStringList options;
    const char* format;    // in the report's first line
    const char* encoding;  // in the report's first line
    QList<QStringList> rows;
    std::vector<Skip> skipped;
};

void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.name;
}

// The report line of a skipped row: its line number first, then name, address and reason.
bool ReportsSkip(const Ran& ran, const Skip& skip) {
    const QRegularExpression row(
        QStringLiteral("^  %1  .*%2")
            .arg(skip.line)
            .arg(QRegularExpression::escape(QString::fromUtf8(skip.reason))),
        QRegularExpression::MultilineOption);
    return ran.out.contains(row);
}

class ImportFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ImportFixture, AddsTheDevicesInitThenReads) {
    const FixtureCase& c = GetParam();
    const Ran ran = RunConfig(QStringList{"import", Fixture(c.file)} + c.options);
    ASSERT_EQ(ran.exitCode, 0) << ran;
    const QString first = ran.Lines().value(0);
    EXPECT_TRUE(first.contains(c.format)) << first.toStdString();
    EXPECT_TRUE(first.contains(c.encoding)) << first.toStdString();
    const PluginView view = ReadThroughPlugin();
    ASSERT_FALSE(view.initFailed) << view.initError;
    EXPECT_EQ(view.rows, c.rows);
    for (const Skip& skip : c.skipped)
        EXPECT_TRUE(ReportsSkip(ran, skip)) << "line " << skip.line << ": " << skip.reason << "\n"
                                            << ran;
    const QString skippedCount = QStringLiteral("Skipped: %1").arg(c.skipped.size());
    EXPECT_EQ(ran.out.contains(skippedCount), !c.skipped.empty()) << ran;
}

const QList<QStringList> kSemicolonRows = {
    Row("Hall switch", "1/1/1", "Switch", 1),
    Row("Küche \"Insel\"; links", "1/1/2", "Dimmer", 2),  // DPT-5 alone: a percentage
    Row("Hall dimmer", "1/1/3", "Dimmer", 3),
    Row("Bedroom blind", "2/0/1", "Switch", 4),  // any 1-bit type
};

INSTANTIATE_TEST_SUITE_P(
    Formats, ImportFixture,
    ::testing::Values(
        FixtureCase{"one_name_semicolon_utf8_bom",
                    "one-name-semicolon-utf8-bom.csv",
                    {},
                    "one name column, semicolon separated",
                    "UTF-8 with byte-order mark",
                    kSemicolonRows,
                    {{7, "DPST-9-4 is neither a percentage (5.001) nor a switch"},
                     {8, "DPST-5-3 is not a percentage"},
                     {9, "no datapoint type"}}},
        FixtureCase{"three_level_tab_utf16le",
                    "three-level-tab-utf16le.csv",
                    {},
                    "three-level layout, tab separated",
                    "UTF-16 little-endian",
                    {Row("Wohnzimmer Decke", "3/2/10", "Dimmer", 1),
                     Row("Eßzimmer Wand", "3/2/11", "Switch", 2),
                     Row("Ελληνικά φως, 日本の照明", "3/2/12", "Switch", 3)},
                    {}},
        FixtureCase{
            "one_name_comma_windows1252",
            "one-name-comma-cp1252.csv",
            {},
            "one name column, comma separated",
            "Windows-1252",
            {Row("Terrasse € Licht", "4/0/7", "Dimmer", 1),
             Row("Pergola, links", "4/0/8", "Switch", 2), Row("Brunnen", "4/0/9", "Switch", 3)},
            {}},
        FixtureCase{"two_level_semicolon_utf8",
                    "two-level-semicolon-utf8.csv",
                    {},
                    "semicolon separated",
                    "UTF-8",
                    {Row("Kellerlicht", "5/1/44", "Dimmer", 1),  // 5/300
                     Row("Heizraum", "5/2/3", "Switch", 2)},     // 5/515
                    {}},
        FixtureCase{"free_tab_utf16be",
                    "free-tab-utf16be.csv",
                    {},
                    "tab separated",
                    "UTF-16 big-endian",
                    {Row("Garage", "1/2/3", "Switch", 1),  // 2563
                     Row("Einfahrt", "31/7/255", "Dimmer", 2)},
                    {}},
        FixtureCase{"xml",
                    "export.xml",
                    {},
                    "XML",
                    "UTF-8",
                    {Row("Bad \"Spiegel\"", "1/1/20", "Dimmer", 1),  // own type last: 5.001
                     Row("Flur", "1/1/21", "Switch", 2), Row("Alles aus", "15/0/0", "Switch", 3)},
                    {{7, "DPST-9-4 is neither"}, {8, "no datapoint type"}}},
        FixtureCase{"xml_utf16_two_level",
                    "export-utf16.xml",
                    {},
                    "XML",
                    "UTF-16 little-endian",
                    {Row("Diele", "1/1/44", "Dimmer", 1), Row("Ταράτσα", "1/1/45", "Switch", 2)},
                    {}},
        // Column names in another language, or none: the tool's layouts by position.
        FixtureCase{
            "header_in_another_language",
            "one-name-localized-header.csv",
            {},
            "one name column, semicolon separated, columns by position",
            "UTF-8 with byte-order mark",
            {Row("Flur Spiegel", "6/0/1", "Switch", 1), Row("Flur Decke", "6/0/2", "Dimmer", 2)},
            {}},
        FixtureCase{"three_level_without_header",
                    "three-level-no-header.csv",
                    {},
                    "three-level layout, tab separated, columns by position",
                    "UTF-8",
                    {Row("Werkstatt", "7/1/4", "Switch", 1)},
                    {}},
        // The options on the same file.
        FixtureCase{"untyped_as_dimmer",
                    "one-name-semicolon-utf8-bom.csv",
                    {"--untyped", "dimmer"},
                    "CSV",
                    "UTF-8",
                    {Row("Hall switch", "1/1/1", "Switch", 1),
                     Row("Küche \"Insel\"; links", "1/1/2", "Dimmer", 2),
                     Row("Hall dimmer", "1/1/3", "Dimmer", 3), Row("Spare", "1/1/6", "Dimmer", 4),
                     Row("Bedroom blind", "2/0/1", "Switch", 5)},
                    {{7, "DPST-9-4"}, {8, "DPST-5-3"}}},
        FixtureCase{
            "untyped_as_switch_xml",
            "export.xml",
            {"--untyped=switch"},
            "XML",
            "UTF-8",
            {Row("Bad \"Spiegel\"", "1/1/20", "Dimmer", 1), Row("Flur", "1/1/21", "Switch", 2),
             Row("Reserve", "1/1/23", "Switch", 3), Row("Alles aus", "15/0/0", "Switch", 4)},
            {{7, "DPST-9-4"}}},
        FixtureCase{"under_middle_group",
                    "one-name-semicolon-utf8-bom.csv",
                    {"--under", "1/1"},
                    "CSV",
                    "UTF-8",
                    {Row("Hall switch", "1/1/1", "Switch", 1),
                     Row("Küche \"Insel\"; links", "1/1/2", "Dimmer", 2),
                     Row("Hall dimmer", "1/1/3", "Dimmer", 3)},
                    {{7, "DPST-9-4"}, {8, "DPST-5-3"}, {9, "no datapoint type"}}},
        FixtureCase{"under_main_group",
                    "one-name-semicolon-utf8-bom.csv",
                    {"--under", "2/-/-"},
                    "CSV",
                    "UTF-8",
                    {Row("Bedroom blind", "2/0/1", "Switch", 1)},
                    {}},
        FixtureCase{"first_channel",
                    "one-name-semicolon-utf8-bom.csv",
                    {"--first-channel", "1021"},
                    "CSV",
                    "UTF-8",
                    {Row("Hall switch", "1/1/1", "Switch", 1021),
                     Row("Küche \"Insel\"; links", "1/1/2", "Dimmer", 1022),
                     Row("Hall dimmer", "1/1/3", "Dimmer", 1023),
                     Row("Bedroom blind", "2/0/1", "Switch", 1024)},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigImport, UnderReportsHowManyAddressesItLeftOut) {
    const Ran ran =
        RunConfig({"import", Fixture("one-name-semicolon-utf8-bom.csv"), "--under", "2"});
    ASSERT_EQ(ran.exitCode, 0) << ran;
    EXPECT_TRUE(ran.out.contains("Left out: 6 addresses not under 2")) << ran;
}

TEST(ConfigImport, AddsAfterTheTableFromOnePastItsHighestChannel) {
    ASSERT_EQ(RunConfig({"device", "add", "Desk", "7/7/7", "dimmer", "40"}).exitCode, 0);
    ASSERT_EQ(RunConfig({"device", "add", "Lamp", "7/7/8", "switch", "3"}).exitCode, 0);
    const Ran ran = RunConfig({"import", Fixture("two-level-semicolon-utf8.csv")});
    ASSERT_EQ(ran.exitCode, 0) << ran;
    EXPECT_EQ(
        ReadThroughPlugin().rows,
        (QList<QStringList>{Row("Desk", "7/7/7", "Dimmer", 40), Row("Lamp", "7/7/8", "Switch", 3),
                            Row("Kellerlicht", "5/1/44", "Dimmer", 41),
                            Row("Heizraum", "5/2/3", "Switch", 42)}));
}

TEST(ConfigImport, AnAddressAlreadyInTheTableOrListedTwiceIsNotAddedAgain) {
    ASSERT_EQ(RunConfig({"device", "add", "Mine", "1/1/3", "switch", "200"}).exitCode, 0);
    QTemporaryDir dir;
    const QString file = dir.path() + "/twice.csv";
    WriteFile(file,
              "\"Group name\";\"Address\";\"DatapointType\"\n"
              "\"Hall dimmer\";\"1/1/3\";\"DPST-5-1\"\n"
              "\"Stairs\";\"1/1/4\";\"DPST-1-1\"\n"
              "\"Stairs again\";\"1/1/4\";\"DPST-5-1\"\n");
    const Ran ran = RunConfig({"import", file});
    ASSERT_EQ(ran.exitCode, 0) << ran;
    EXPECT_TRUE(ReportsSkip(ran, {2, "already in the table"})) << ran;
    EXPECT_TRUE(ReportsSkip(ran, {4, "listed before, on line 3"})) << ran;
    EXPECT_EQ(ReadThroughPlugin().rows,
              (QList<QStringList>{Row("Mine", "1/1/3", "Switch", 200),
                                  Row("Stairs", "1/1/4", "Switch", 201)}));

    // The same export again adds nothing and leaves the file as it is.
    const QByteArray before = SettingsBytes();
    const Ran again = RunConfig({"import", file});
    ASSERT_EQ(again.exitCode, 0) << again;
    EXPECT_TRUE(again.out.contains("Added: none")) << again;
    EXPECT_EQ(SettingsBytes(), before);
}

TEST(ConfigImport, ChannelsPastTheLastFailTheImportAndWriteNothing) {
    ASSERT_EQ(RunConfig({"device", "add", "Last", "9/0/0", "dimmer", "1022"}).exitCode, 0);
    const QByteArray before = SettingsBytes();
    // Four devices from 1023 on would need channels up to 1026.
    const Ran ran = RunConfig({"import", Fixture("one-name-semicolon-utf8-bom.csv")});
    EXPECT_EQ(ran.exitCode, 1) << ran;
    EXPECT_TRUE(ran.err.contains("channels 1023 to 1026, past 1024")) << ran;
    EXPECT_TRUE(ran.err.contains("nothing written")) << ran;
    EXPECT_EQ(SettingsBytes(), before);

    const Ran explicitStart = RunConfig(
        {"import", Fixture("one-name-semicolon-utf8-bom.csv"), "--first-channel", "1022"});
    EXPECT_EQ(explicitStart.exitCode, 1) << explicitStart;
    EXPECT_EQ(SettingsBytes(), before);
}

TEST(ConfigImport, ReplaceStartsFromAnEmptyTableAndDropsTheOldDevicesKeys) {
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(RunConfig({"device", "add", QStringLiteral("Old %1").arg(i),
                             QStringLiteral("9/0/%1").arg(i), "dimmer", QString::number(100 + i)})
                      .exitCode,
                  0);
    }
    const Ran ran = RunConfig({"import", Fixture("one-name-semicolon-utf8-bom.csv"), "--replace"});
    ASSERT_EQ(ran.exitCode, 0) << ran;
    EXPECT_EQ(ReadThroughPlugin().rows, kSemicolonRows);  // channels from 1 again
    EXPECT_EQ(StoreGet("EntryCount"), "\"4\"");
    EXPECT_EQ(StoreGet("EntryName_5"), "absent");
    EXPECT_EQ(SettingsBytes().indexOf("Old 6"), -1);
}

TEST(ConfigImport, DryRunShowsTheChangeAndWritesNothing) {
    ASSERT_EQ(RunConfig({"set", "server", "keep"}).exitCode, 0);
    const QByteArray before = SettingsBytes();
    const Ran ran = RunConfig({"import", Fixture("export.xml"), "--dry-run"});
    ASSERT_EQ(ran.exitCode, 0) << ran;
    EXPECT_TRUE(ran.out.contains("Added: 3 devices on 3 channels")) << ran;
    EXPECT_TRUE(ran.out.contains(QRegularExpression("^  1 +5 +Bad \"Spiegel\" +1/1/20 +Dimmer$",
                                                    QRegularExpression::MultilineOption)))
        << ran;
    EXPECT_TRUE(ran.out.contains("Dry run: nothing written; the table would hold 3 devices"))
        << ran;
    EXPECT_EQ(SettingsBytes(), before);
    EXPECT_TRUE(ReadThroughPlugin().rows.isEmpty());
}

// Files that are not exports, or damaged ones: exit 1, the message names the file and the
// line at fault, nothing is written.
struct BadFileCase {
    const char* file;
    const char* says;
};

void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.file;
}

class ImportBadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(ImportBadFile, FailsNamingTheFileAndLineAndWritesNothing) {
    ASSERT_EQ(RunConfig({"device", "add", "Keep", "1/2/3", "dimmer", "5"}).exitCode, 0);
    const QByteArray before = SettingsBytes();
    const QString path = Fixture(GetParam().file);
    const Ran ran = RunConfig({"import", path});
    EXPECT_EQ(ran.exitCode, 1) << ran;
    EXPECT_TRUE(ran.err.contains("\"" + path + "\"")) << ran;
    EXPECT_TRUE(ran.err.contains(GetParam().says)) << ran;
    EXPECT_TRUE(ran.err.contains("nothing written")) << ran;
    EXPECT_EQ(SettingsBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportBadFile,
    ::testing::Values(BadFileCase{"not-an-export.csv", "line 1: no \"Address\""},
                      BadFileCase{"unclosed-quote.csv", "line 4: a quoted field is not closed"},
                      BadFileCase{"text-after-quote.csv", "line 3: text follows the closing quote"},
                      BadFileCase{"bad-address.csv", "line 3: \"1.1.2\" is not a group address"},
                      BadFileCase{"broken.xml", "line 5:"},
                      BadFileCase{"other.xml", "line 2: the document is <Project>"},
                      BadFileCase{"no-such-file.csv", "cannot read"},
                      BadFileCase{"", "it is a folder"}));

TEST(ConfigImport, FileThatIsNoTextOrAProjectArchiveIsRefused) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        QByteArray bytes;
        const char* says;
    } cases[] = {
        {"project.knxproj",
         QByteArray("PK\x03\x04"
                    "rest of a zip"),
         "zip archive"},
        {"bad-utf16.csv", QByteArray("\xFF\xFE\x41"), "not valid UTF-16"},
        {"bad-utf8-bom.csv", QByteArray("\xEF\xBB\xBF\xC3("), "not valid UTF-8"},
        {"empty.csv", QByteArray(" \r\n\t"), "empty"},
    };
    for (const auto& c : cases) {
        const QString path = dir.path() + u'/' + QString::fromLatin1(c.name);
        WriteFile(path, c.bytes);
        const Ran ran = RunConfig({"import", path});
        EXPECT_EQ(ran.exitCode, 1) << c.name << "\n" << ran;
        EXPECT_TRUE(ran.err.contains(c.says)) << c.name << "\n" << ran;
        EXPECT_TRUE(SettingsBytes().isEmpty()) << c.name;
    }
}

}  // namespace
