// A write that fails and a settings file that cannot be read change nothing: every command
// exits 1 naming the file (and the line at fault), and the file stays byte for byte.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/config/ConfigTestSupport.h"
#include "tests/support/FileSizeLimit.h"

namespace {

const QStringList kWritingCommands[] = {
    {"set", "server", "new-host"},
    {"set", "port", "7010"},
    {"set", "delayed-start", "off"},
    {"set", "max-rate", "10"},
    {"device", "add", "New", "1/2/9", "dimmer", "9"},
    {"device", "remove", "1"},
    {"import", Fixture("export.xml")},
    {"import", Fixture("one-name-semicolon-utf8-bom.csv"), "--replace"},
};

// A store with a table of 40 devices.
void FillStore() {
    for (int k = 1; k <= 40; ++k) {
        const Ran ran =
            RunConfig({"device", "add", QStringLiteral("Lamp %1 with a long name").arg(k),
                       QStringLiteral("3/3/%1").arg(k), "dimmer", QString::number(k)});
        ASSERT_EQ(ran.exitCode, 0) << ran;
    }
}

// Writes that the system refuses halfway (the file size limit stands for a full disk, and
// holds for root too): the old file stays.
TEST(ConfigFaults, AWriteCutShortLeavesTheFileAsItWas) {
    FillStore();
    const QByteArray before = SettingsBytes();
    for (const QStringList& command : kWritingCommands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        Ran ran;
        {
            // Smaller than any settings file: every write of it is cut short.
            const FileSizeLimit limit(64);
            ran = RunConfig(command);
        }
        EXPECT_EQ(ran.exitCode, 1) << ran;
        EXPECT_TRUE(ran.err.contains(SettingsFile())) << ran;
        EXPECT_TRUE(ran.err.contains("nothing written")) << ran;
        EXPECT_EQ(SettingsBytes(), before);
    }
    EXPECT_EQ(ReadThroughPlugin().rows.size(), 40);
}

TEST(ConfigFaults, PasswordWriteCutShortLeavesTheFileAsItWas) {
    FillStore();
    const QByteArray before = SettingsBytes();
    Ran ran;
    {
        const FileSizeLimit limit(64);  // the key (32 bytes) fits, the settings file does not
        ran = RunConfig({"set", "password"}, "secret\n");
    }
    EXPECT_EQ(ran.exitCode, 1) << ran;
    EXPECT_FALSE(ran.err.contains("secret")) << ran;
    EXPECT_EQ(SettingsBytes(), before);
}

TEST(ConfigFaults, ASettingsFolderThatCannotBeMadeFailsNamingTheFile) {
    // A plain file where the settings folder belongs: no folder can be made, not even by root.
    const QString folder = QFileInfo(SettingsFile()).absolutePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    WriteFile(folder, "not a folder");
    const Ran ran = RunConfig({"set", "server", "x"});
    EXPECT_EQ(ran.exitCode, 1) << ran;
    EXPECT_TRUE(ran.err.contains(SettingsFile())) << ran;
}

// A line the store cannot read: no command reads past it or writes over it.
TEST(ConfigFaults, ALineThatCannotBeReadStopsEveryCommandNamingFileAndLine) {
    QDir().mkpath(QFileInfo(SettingsFile()).absolutePath());
    const QByteArray damaged =
        "[Plugins]\n"
        "Varnell.out.so\\Server=host\n"
        "this line has no equals sign\n"
        "Varnell.out.so\\EntryCount=1\n"
        "Varnell.out.so\\EntryName_1=Lamp\n";
    WriteFile(SettingsFile(), damaged);
    QList<QStringList> commands(std::begin(kWritingCommands), std::end(kWritingCommands));
    commands.append(QStringList{"show"});
    commands.append(QStringList{"export", "-"});
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const Ran ran = RunConfig(command);
        EXPECT_EQ(ran.exitCode, 1) << ran;
        EXPECT_TRUE(ran.err.contains(SettingsFile())) << ran;
        EXPECT_TRUE(ran.err.contains("line 3")) << ran;
        EXPECT_EQ(SettingsBytes(), damaged);
    }
}

// A value Init cannot take fails the commands that read the table, as it fails Init; the set
// commands write their key alone and so can mend it.
TEST(ConfigFaults, AValueInitCannotReadFailsTableCommandsAndSetMendsIt) {
    QDir().mkpath(QFileInfo(SettingsFile()).absolutePath());
    const QByteArray damaged =
        "[Plugins]\n"
        "Varnell.out.so\\Port=seven\n"
        "Varnell.out.so\\EntryCount=1\n"
        "Varnell.out.so\\EntryName_1=Lamp\n"
        "Varnell.out.so\\EntryGroupAddress_1=2563\n";
    WriteFile(SettingsFile(), damaged);
    ASSERT_TRUE(ReadThroughPlugin().initFailed);
    for (const QStringList& command :
         {QStringList{"show"}, QStringList{"device", "add", "X", "1/1/1", "dimmer", "1"},
          QStringList{"import", Fixture("export.xml")}, QStringList{"export", "-"}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const Ran ran = RunConfig(command);
        EXPECT_EQ(ran.exitCode, 1) << ran;
        EXPECT_TRUE(ran.err.contains(SettingsFile())) << ran;
        EXPECT_TRUE(ran.err.contains("error 13")) << ran;
        EXPECT_EQ(SettingsBytes(), damaged);
    }
    const Ran mend = RunConfig({"set", "port", "7003"});
    ASSERT_EQ(mend.exitCode, 0) << mend;
    const PluginView view = ReadThroughPlugin();
    ASSERT_FALSE(view.initFailed);
    EXPECT_EQ(view.port, "7003");
    EXPECT_EQ(view.rows, (QList<QStringList>{Row("Lamp", "1/2/3", "Dimmer", 1)}));
}

// A rate Init refuses (negative, or no number) fails show as it fails Init, naming the key's
// line; set max-rate writes that key alone and mends it.
TEST(ConfigFaults, ARateInitRefusesFailsShowAndSetMaxRateMendsIt) {
    QDir().mkpath(QFileInfo(SettingsFile()).absolutePath());
    for (const auto& [stored, error] :
         {std::pair<QByteArray, QString>{"-5", "error 5"}, {"fast", "error 13"}}) {
        SCOPED_TRACE(stored.toStdString());
        const QByteArray damaged =
            "[Plugins]\n"
            "Varnell.out.so\\Port=7010\n"
            "Varnell.out.so\\MaxTelegramsPerSecond=" +
            stored + "\n";
        WriteFile(SettingsFile(), damaged);
        const PluginView failed = ReadThroughPlugin();
        EXPECT_TRUE(failed.initFailed);
        const Ran shown = RunConfig({"show"});
        EXPECT_EQ(shown.exitCode, 1) << shown;
        EXPECT_TRUE(shown.err.contains(error)) << shown;
        EXPECT_TRUE(shown.err.contains("line 3")) << shown;
        EXPECT_EQ(SettingsBytes(), damaged);
        const Ran mend = RunConfig({"set", "max-rate", "30"});
        ASSERT_EQ(mend.exitCode, 0) << mend;
        const PluginView view = ReadThroughPlugin();
        EXPECT_FALSE(view.initFailed);
        EXPECT_EQ(view.port, "7010");
        const Ran mended = RunConfig({"show"});
        const QStringList rateLines = mended.Lines().filter("Max telegrams per second:");
        ASSERT_EQ(rateLines.size(), 1) << mended;
        EXPECT_EQ(rateLines[0].simplified(), "Max telegrams per second: 30") << mended;
    }
}

TEST(ConfigFaults, AnExportThatCannotBeWrittenLeavesTheOldFile) {
    ASSERT_EQ(RunConfig({"device", "add", "Lamp", "1/2/3", "dimmer", "1"}).exitCode, 0);
    QTemporaryDir dir;
    const QString file = dir.path() + "/devices.csv";
    const QByteArray old(4096, 'x');
    WriteFile(file, old);
    Ran ran;
    {
        const FileSizeLimit limit(10);
        ran = RunConfig({"export", file});
    }
    EXPECT_EQ(ran.exitCode, 1) << ran;
    EXPECT_TRUE(ran.err.contains(file)) << ran;
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"devices.csv"});

    const Ran nowhere = RunConfig({"export", dir.path() + "/no/such/folder/devices.csv"});
    EXPECT_EQ(nowhere.exitCode, 1) << nowhere;
    EXPECT_TRUE(nowhere.err.contains("no/such/folder/devices.csv")) << nowhere;
}

}  // namespace
