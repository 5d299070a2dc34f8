// The real varnell-host with the real plug-in module, as other tools drive it: registration,
// creating the driver by its programmatic name, calls by name, exit codes, raw store access,
// several drivers, an interactive session on standard input, and the host's side of value
// feedback, message boxes and the configuration dialog.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <iterator>

#include "tests/host/HostProcess.h"
#include "tests/support/WaitFor.h"
#include "tools/host/ScriptCommand.h"

namespace {

class HostEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(BinDir().isEmpty()) << "VARNELL_BIN_DIR is not set";
        ASSERT_TRUE(QFile::exists(HostPath())) << HostPath().toStdString();
        ASSERT_TRUE(QFile::exists(BuiltModulePath())) << BuiltModulePath().toStdString();
    }

    static void Register() {
        const HostResult r = RunHost({"register", BuiltModulePath()});
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    }

    // Runs a script given on standard input.
    static HostResult Script(const QByteArray& script) { return RunHost({"run"}, script); }

    static std::string Text(const HostResult& r) {
        return (r.lines.join('\n') + "\n--- stderr:\n" + r.errors).toStdString();
    }
};

TEST_F(HostEndToEnd, RunCreatesTheRegisteredDriverAndCallsItByName) {
    Register();
    const HostResult r = Script("name\n# a comment\n\ndisable\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << Text(r);
    EXPECT_EQ(r.lines, QStringList({"PluginName -> \"Varnell Plugin\"", "Disable -> True"}))
        << Text(r);
}

TEST_F(HostEndToEnd, InitAndTermAnswerFalseFromAScriptFile) {
    Register();
    QTemporaryDir dir;
    QFile file(dir.filePath("session.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("init \"Lumetra Show\" Varnell.out\r\nterm\r\ninit App F nohelper\nterm");
    file.close();
    const HostResult r = RunHost({"run", file.fileName()});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << Text(r);
    EXPECT_EQ(r.lines,
              QStringList({"Init -> False", "Term -> False", "Init -> False", "Term -> False"}))
        << Text(r);
}

// --help names every command a script may hold: one line of each kind the parser knows.
TEST_F(HostEndToEnd, HelpListsEveryScriptCommand) {
    struct Example {
        host::CommandKind kind;
        const char* line;
    };
    const Example examples[] = {
        {host::CommandKind::Name, "name"},
        {host::CommandKind::Init, "init App File"},
        {host::CommandKind::Enable, "enable"},
        {host::CommandKind::Disable, "disable"},
        {host::CommandKind::Term, "term"},
        {host::CommandKind::Configure, "configure ok"},
        {host::CommandKind::Set, "set 12 255"},
        {host::CommandKind::Incoming, "incoming 99||"},
        {host::CommandKind::Connected, "connected"},
        {host::CommandKind::Forget, "forget"},
        {host::CommandKind::New, "new"},
        {host::CommandKind::Use, "use 1"},
        {host::CommandKind::Wait, "wait 10"},
        {host::CommandKind::Block, "block 10"},
        {host::CommandKind::StoreGet, "store get A S K"},
        {host::CommandKind::StoreSet, "store set A S K V"},
        {host::CommandKind::StoreDelete, "store delete A S K"},
        {host::CommandKind::Release, "release"},
        {host::CommandKind::Unload, "unload"},
    };
    // Every kind once: a command added to the parser must be added here, and so to the help.
    static_assert(std::size(examples) == static_cast<std::size_t>(host::CommandKind::Unload) + 1);

    const HostResult r = RunHost({"--help"});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << Text(r);
    const qsizetype start = r.lines.indexOf(QRegularExpression("Script commands.*"));
    ASSERT_GE(start, 0) << Text(r);
    QString commands;  // the script commands' part: up to the next blank line
    for (qsizetype i = start + 1; i < r.lines.size() && !r.lines[i].isEmpty(); ++i)
        commands += r.lines[i] + '\n';

    for (std::size_t i = 0; i < std::size(examples); ++i) {
        const host::ParseResult parsed = host::ParseLine(examples[i].line);
        ASSERT_TRUE(parsed.ok && parsed.command) << examples[i].line;
        EXPECT_EQ(parsed.command->kind, examples[i].kind) << examples[i].line;
        EXPECT_EQ(static_cast<std::size_t>(examples[i].kind), i) << examples[i].line;
        // Its first word, as a command at the start of a line or in "a | b | c".
        const QString word = QString::fromLatin1(examples[i].line).section(' ', 0, 0);
        const QRegularExpression listed("^ +(\\S+ \\| )*" + word + "\\b",
                                        QRegularExpression::MultilineOption);
        EXPECT_TRUE(listed.match(commands).hasMatch())
            << word.toStdString() << " is missing from:\n"
            << commands.toStdString();
    }
}

TEST_F(HostEndToEnd, RegisterResolvesARelativeModulePath) {
    QProcess process;
    SetUpHost(process, {"register", "Varnell.out.so"});
    process.setWorkingDirectory(BinDir());
    process.start();
    ASSERT_TRUE(WaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Run from elsewhere: the registry must hold the absolute path.
    const HostResult r = Script("name\n");
    EXPECT_EQ(r.exitCode, 0) << Text(r);
    EXPECT_EQ(r.lines, QStringList({"PluginName -> \"Varnell Plugin\""})) << Text(r);
}

TEST_F(HostEndToEnd, AfterUnregisterRunFailsWithAClearMessage) {
    Register();
    const HostResult un = RunHost({"unregister", BuiltModulePath()});
    ASSERT_TRUE(un.finished);
    ASSERT_EQ(un.exitCode, 0) << un.errors.toStdString();
    const HostResult r = Script("name\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.lines.isEmpty()) << Text(r);
    EXPECT_TRUE(r.errors.contains("Varnell.clsOutputDriver")) << Text(r);
}

TEST_F(HostEndToEnd, RegisterFailsClearlyForAFileThatIsNoModule) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("Missing.out.so");
    const HostResult r = RunHost({"register", missing});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.errors.contains(missing)) << Text(r);
}

TEST_F(HostEndToEnd, MalformedLineStopsTheRunWithExitTwoNamingTheLine) {
    Register();
    const HostResult r = Script("name\n\nset 12 loud\nname\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 2) << Text(r);
    EXPECT_EQ(r.lines, QStringList({"PluginName -> \"Varnell Plugin\""})) << Text(r);
    EXPECT_TRUE(r.errors.contains("line 3")) << Text(r);
}

TEST_F(HostEndToEnd, UseOfADriverNotCreatedIsAMalformedLine) {
    Register();
    const HostResult r = Script("new\nuse 2\nuse 3\nname\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 2) << Text(r);
    EXPECT_TRUE(r.lines.isEmpty()) << Text(r);
    EXPECT_TRUE(r.errors.contains("line 3")) << Text(r);
}

TEST_F(HostEndToEnd, StoreSetGetDeleteRoundTrip) {
    Register();
    const HostResult r = Script(
        "store get \"My Show\" Plugins\\Varnell.out Server\n"
        "store set \"My Show\" Plugins\\Varnell.out Server \"home \\\"hub\\\"\\r\\n\"\n"
        "store get \"My Show\" Plugins\\Varnell.out Server\n"
        "store get \"My Show\" Plugins\\Other.out Server\n"
        "store delete \"My Show\" Plugins\\Varnell.out Server\n"
        "store get \"My Show\" Plugins\\Varnell.out Server\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << Text(r);
    EXPECT_EQ(r.lines, QStringList({"absent", "\"home \\\"hub\\\"\\r\\n\"", "absent", "absent"}))
        << Text(r);
}

TEST_F(HostEndToEnd, TwoDriversKeepTheirOwnSettings) {
    Register();
    // Each driver saves to the application its own Init named, and only at its own Term.
    const HostResult r = Script(
        "init One Varnell.out\n"
        "new\n"
        "init Two Varnell.out\n"
        "use 1\n"
        "term\n"
        "store get One Plugins\\Varnell.out Port\n"
        "store get Two Plugins\\Varnell.out Port\n"
        "use 2\n"
        "term\n"
        "store get Two Plugins\\Varnell.out Port\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << Text(r);
    EXPECT_EQ(r.lines, QStringList({"Init -> False", "Init -> False", "Term -> False", "\"7003\"",
                                    "absent", "Term -> False", "\"7003\""}))
        << Text(r);
}

// varnell-host run, fed on standard input by the test; counts the lines it answered.
struct InteractiveHost {
    InteractiveHost() {
        SetUpHost(process, {"run"});
        process.start();
    }
    qsizetype LineCount() {
        out += process.readAllStandardOutput();
        return out.count('\n');
    }
    QProcess process;
    QByteArray out;
};

TEST_F(HostEndToEnd, InteractiveInputRunsEachLineAsItArrives) {
    Register();
    InteractiveHost host;
    QProcess& process = host.process;
    QByteArray& out = host.out;
    auto lineCount = [&] { return host.LineCount(); };
    process.write("name\n");
    ASSERT_TRUE(WaitFor([&] { return lineCount() >= 1; }, 30000))
        << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.state(), QProcess::Running);  // still waiting for more input
    process.write("disa");
    process.write("ble\n");
    ASSERT_TRUE(WaitFor([&] { return lineCount() >= 2; }, 30000));
    process.write("name");  // the last line needs no line break
    process.closeWriteChannel();
    ASSERT_TRUE(WaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000));
    lineCount();
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(SplitLines(out), QStringList({"PluginName -> \"Varnell Plugin\"", "Disable -> True",
                                            "PluginName -> \"Varnell Plugin\""}));
}

TEST_F(HostEndToEnd, WaitLastsAtLeastItsMilliseconds) {
    // Over two seconds, where a coarse timer may end up to 5 % early. The test's clock starts
    // before the host reads the wait and stops after its next answer: a lower bound only.
    Register();
    InteractiveHost host;
    host.process.write("name\n");
    ASSERT_TRUE(WaitFor([&] { return host.LineCount() >= 1; }, 30000))
        << host.process.readAllStandardError().toStdString();
    QElapsedTimer elapsed;
    elapsed.start();
    host.process.write("wait 2100\nname\n");
    ASSERT_TRUE(WaitFor([&] { return host.LineCount() >= 2; }, 30000));
    EXPECT_GE(elapsed.elapsed(), 2100);
    host.process.closeWriteChannel();
    ASSERT_TRUE(WaitFor([&] { return host.process.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(host.process.exitCode(), 0);
}

TEST_F(HostEndToEnd, BlockAnswersNothingAndTheScriptGoesOn) {
    Register();
    const HostResult r = Script("name\nblock 50\nblock 0\nname\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << Text(r);
    EXPECT_EQ(r.lines, QStringList({"PluginName -> \"Varnell Plugin\"",
                                    "PluginName -> \"Varnell Plugin\""}));
}

TEST_F(HostEndToEnd, ValueReportsReachTheHelperAsDmxInput) {
    Register();
    const HostResult r = Script(
        "store set App Plugins\\Varnell.out EntryCount 2\n"
        "store set App Plugins\\Varnell.out EntryGroupAddress_1 2563\n"
        "store set App Plugins\\Varnell.out EntryType_1 0\n"
        "store set App Plugins\\Varnell.out EntryDMXAddress_1 12\n"
        "store set App Plugins\\Varnell.out EntryGroupAddress_2 2563\n"
        "store set App Plugins\\Varnell.out EntryType_2 1\n"
        "store set App Plugins\\Varnell.out EntryDMXAddress_2 13\n"
        "init App Varnell.out\n"
        "incoming \"1|2563|50\\0\"\n"
        "incoming \"2|2563|0\\0\"\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << Text(r);
    EXPECT_EQ(r.lines, QStringList({"Init -> False", "DMXIn 12 R8:127.49999999999999",
                                    "DMXIn 13 I2:255", "ProcessIncoming -> Empty", "DMXIn 12 R8:0",
                                    "DMXIn 13 I2:0", "ProcessIncoming -> Empty"}))
        << Text(r);
}

TEST_F(HostEndToEnd, MessageBoxOfAFailedEnableIsPrintedAndAnswered) {
    Register();
    // A port that was just free and is closed again: the connection is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QByteArray port = QByteArray::number(probe.serverPort());
    probe.close();
    const HostResult r = Script(
        "store set App Plugins\\Varnell.out Server 127.0.0.1\n"
        "store set App Plugins\\Varnell.out Port " +
        port +
        "\n"
        "init App Varnell.out\n"
        "enable\n"
        "name\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << Text(r);
    EXPECT_EQ(r.lines,
              QStringList({"Init -> False",
                           "MessageBox \"Varnell Output Plugin\": \"Could not connect to server "
                           "'127.0.0.1'!\\r\\nPlease check the server and port settings.\"",
                           "Enable -> False", "PluginName -> \"Varnell Plugin\""}))
        << Text(r);
}

TEST_F(HostEndToEnd, ConfigureOkAndCancelPressTheDialogButtons) {
    Register();
    const HostResult r = Script(
        "init App Varnell.out\n"
        "configure cancel\n"
        "configure ok\n"
        "name\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << Text(r);
    EXPECT_EQ(r.lines, QStringList({"Init -> False", "Configure -> False", "Configure -> False",
                                    "PluginName -> \"Varnell Plugin\""}))
        << Text(r);
}

}  // namespace
