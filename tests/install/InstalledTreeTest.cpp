// The installed tree without the build tree: every installed program answers --help and
// --version, refuses an unknown option and has a gzipped manual page made from that help;
// varnell-host and varnell-bridge tell a user without a registration the exact command that
// registers the installed module; varnell-host registers it without an argument and runs a
// session against the installed varnell-sim; the systemd user unit names the installed bridge.
//
// Under ctest a fixture has installed the tree (VARNELL_INSTALLED_TREE names it); run on its
// own, the program installs the build into a temporary prefix first.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tests/host/HostProcess.h"
#include "tests/sim/SimHarness.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"

namespace {

struct Ran {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Ran RunProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    Ran ran;
    ran.finished = WaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000);
    if (!ran.finished) {
        process.kill();
        WaitFor([&] { return process.state() == QProcess::NotRunning; }, 5000);
    }
    ran.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    return ran;
}

// The prefix of the installed tree; the harnesses of varnell-host and varnell-sim start the
// programs from its bin folder.
QString Prefix() {
    static const QString prefix = [] {
        QString tree = qEnvironmentVariable("VARNELL_INSTALLED_TREE");
        if (tree.isEmpty()) {
            static QTemporaryDir own(VARNELL_BUILD_DIR "/installed-tree-XXXXXX");
            tree = own.path();
            const Ran install = RunProgram(VARNELL_CMAKE_COMMAND,
                                           {"--install", VARNELL_BUILD_DIR, "--prefix", tree});
            if (install.exitCode != 0)
                ADD_FAILURE() << "cmake --install failed: " << install.err.toStdString();
        }
        setenv("VARNELL_BIN_DIR", QFile::encodeName(tree + "/bin").constData(), 1);
        return tree;
    }();
    return prefix;
}

QString Bin(const QString& program) {
    return Prefix() + "/bin/" + program;
}

QString InstalledModule() {
    return Prefix() + "/lib/varnell/Varnell.out.so";
}

std::string Text(const HostResult& r) {
    return (r.lines.join('\n') + "\n--- stderr:\n" + r.errors).toStdString();
}

class InstalledTree : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(Bin("varnell-host")).isExecutable()) << Prefix().toStdString();
        ASSERT_TRUE(QFileInfo(Bin("varnell-sim")).isExecutable());
        ASSERT_TRUE(QFileInfo(InstalledModule()).isFile());
        // A user who has registered nothing yet.
        home_ = std::make_unique<TempHome>();
    }
    void TearDown() override { home_.reset(); }

    std::unique_ptr<TempHome> home_;
};

TEST_F(InstalledTree, EveryProgramAnswersHelpAndVersionAndRefusesUnknownOptions) {
    const QStringList programs = QDir(Prefix() + "/bin").entryList(QDir::Files | QDir::Executable);
    ASSERT_TRUE(programs.contains("varnell-host")) << programs.join(' ').toStdString();
    ASSERT_TRUE(programs.contains("varnell-sim")) << programs.join(' ').toStdString();
    for (const QString& program : programs) {
        SCOPED_TRACE(program.toStdString());
        const Ran help = RunProgram(Bin(program), {"--help"});
        EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
        EXPECT_TRUE(help.out.startsWith("Usage: " + program.toUtf8())) << help.out.toStdString();
        EXPECT_TRUE(help.out.contains("--version")) << help.out.toStdString();

        const Ran version = RunProgram(Bin(program), {"--version"});
        EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
        EXPECT_EQ(version.out, program.toUtf8() + " " VARNELL_VERSION "\n");

        const Ran unknown = RunProgram(Bin(program), {"--no-such-option"});
        EXPECT_EQ(unknown.exitCode, 2);
        EXPECT_TRUE(unknown.out.isEmpty()) << unknown.out.toStdString();
        EXPECT_TRUE(unknown.err.contains("no-such-option")) << unknown.err.toStdString();
        EXPECT_TRUE(unknown.err.contains("usage: " + program.toUtf8()))
            << unknown.err.toStdString();
    }
}

// share/man/man1/PROGRAM.1.gz for every program: compressed without a name or time stamp
// (the same bytes at every build, as Debian wants), named and versioned as the program, with
// a real one-line description, and describing every long option the program's --help lists.
TEST_F(InstalledTree, EveryProgramHasAManualPageMadeFromItsHelp) {
    const QStringList programs = QDir(Prefix() + "/bin").entryList(QDir::Files | QDir::Executable);
    ASSERT_FALSE(programs.isEmpty());
    for (const QString& program : programs) {
        SCOPED_TRACE(program.toStdString());
        const QString path = Prefix() + "/share/man/man1/" + program + ".1.gz";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray gz = file.read(8);
        ASSERT_EQ(gz.size(), 8);
        EXPECT_TRUE(gz.startsWith("\x1f\x8b")) << "not gzip";
        EXPECT_EQ(gz[3] & 0x08, 0) << "the file name is stored";
        EXPECT_EQ(gz.mid(4, 4), QByteArray(4, '\0')) << "a time stamp is stored";

        const Ran page = RunProgram("gzip", {"-dc", path});
        ASSERT_EQ(page.exitCode, 0) << page.err.toStdString();
        const QString text = QString::fromUtf8(page.out);
        EXPECT_TRUE(text.contains(QRegularExpression(
            "^\\.TH \"?" + QRegularExpression::escape(program.toUpper()) + "\"? \"1\" .*\"" +
                QRegularExpression::escape(program + " " VARNELL_VERSION) + "\"",
            QRegularExpression::MultilineOption)))
            << text.left(400).toStdString();
        const QRegularExpressionMatch name =
            QRegularExpression("^\\.SH NAME\\n(.*)$", QRegularExpression::MultilineOption)
                .match(text);
        ASSERT_TRUE(name.hasMatch()) << text.left(400).toStdString();
        EXPECT_TRUE(name.captured(1).startsWith(program + " \\- "))
            << name.captured(1).toStdString();
        EXPECT_FALSE(name.captured(1).contains("manual page for"))
            << name.captured(1).toStdString();

        const Ran help = RunProgram(Bin(program), {"--help"});
        ASSERT_EQ(help.exitCode, 0);
        const QString helpText = QString::fromUtf8(help.out);
        const QRegularExpression longOption("(?<![\\w-])--[a-z][a-z-]*");
        QStringList options;
        for (const QRegularExpressionMatch& m : longOption.globalMatch(helpText))
            options.append(m.captured(0));
        options.removeDuplicates();
        EXPECT_TRUE(options.contains("--version")) << options.join(' ').toStdString();
        for (const QString& option : options) {
            // groff's minus sign: help2man writes "--port" as "\-\-port".
            QString escaped = option;
            escaped.replace("-", "\\-");
            EXPECT_TRUE(text.contains(escaped)) << option.toStdString() << " is not in the page";
        }
    }
}

TEST_F(InstalledTree, UnregisteredUserIsToldTheCommandThatRegistersTheInstalledModule) {
    const HostResult before = RunHost({"run"}, "name\n");
    ASSERT_TRUE(before.finished);
    EXPECT_EQ(before.exitCode, 1) << Text(before);
    const QString command = Bin("varnell-host") + " register " + InstalledModule();
    ASSERT_TRUE(before.errors.contains(command + "\n")) << Text(before);

    // The command as printed, word by word.
    QStringList words = command.split(' ');
    const QString program = words.takeFirst();
    ASSERT_EQ(RunProgram(program, words).exitCode, 0);
    const HostResult after = RunHost({"run"}, "name\n");
    EXPECT_EQ(after.exitCode, 0) << Text(after);
    EXPECT_EQ(after.lines, QStringList({"PluginName -> \"Varnell Plugin\""})) << Text(after);
}

TEST_F(InstalledTree, RegisterWithoutArgumentRegistersTheInstalledModule) {
    const HostResult registered = RunHost({"register"});
    ASSERT_EQ(registered.exitCode, 0) << Text(registered);
    QFile registry(home_->DataHome() + "/component-runtime/registry.ini");
    ASSERT_TRUE(registry.open(QIODevice::ReadOnly)) << registry.fileName().toStdString();
    EXPECT_TRUE(registry.readAll().contains(InstalledModule().toUtf8()));

    const HostResult unregistered = RunHost({"unregister"});
    EXPECT_EQ(unregistered.exitCode, 0) << Text(unregistered);
    EXPECT_EQ(RunHost({"run"}, "name\n").exitCode, 1);
}

TEST_F(InstalledTree, SessionAgainstTheSimulatedServer) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--echo"}));
    ASSERT_EQ(RunHost({"register"}).exitCode, 0);
    // The user's configuration as the dialog stores it, then a short session.
    const QByteArray settings[] = {"Server 127.0.0.1",   "Port " + QByteArray::number(sim.Port()),
                                   "DelayedStart False", "EntryCount 1",
                                   "EntryName_1 Hall",   "EntryGroupAddress_1 2563",
                                   "EntryType_1 0",      "EntryDMXAddress_1 12"};
    QByteArray script;
    for (const QByteArray& setting : settings)
        script += "store set Lumetra \"Plugins\\\\Varnell.out.so\" " + setting + "\n";
    script += "init Lumetra Varnell.out.so\nenable\nset 12 255\n";
    QProcess host;
    SetUpHost(host, {"run"});
    host.start();
    host.write(script);
    EXPECT_TRUE(sim.WaitForLine("set 1/2/3 (2563) = 100")) << sim.Stdout().toStdString();
    host.write("disable\nterm\n");
    host.closeWriteChannel();
    ASSERT_TRUE(WaitFor([&] { return host.state() == QProcess::NotRunning; }, 30000));
    const QByteArray out = host.readAllStandardOutput();
    EXPECT_EQ(host.exitCode(), 0) << out.toStdString() << host.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("Init -> False\nEnable -> True\nSetChannel -> True\n"))
        << out.toStdString();
    EXPECT_TRUE(out.endsWith("Disable -> True\nTerm -> False\n")) << out.toStdString();
}

TEST_F(InstalledTree, UnregisteredBridgeNamesTheInstalledHostAndModule) {
    const Ran bridge = RunProgram(Bin("varnell-bridge"), {});
    EXPECT_EQ(bridge.exitCode, 1);
    EXPECT_TRUE(bridge.err.contains(
        (": " + Bin("varnell-host") + " register " + InstalledModule() + "\n").toUtf8()))
        << bridge.err.toStdString();
}

// The user unit, and the system template that runs the bridge at boot for a named user:
// both run the installed bridge as a notify service that is ready once its loop runs, so a
// start waits a bounded time, never for the server.
TEST_F(InstalledTree, TheUnitsRunTheInstalledBridgeAsANotifyServiceWithABoundedStart) {
    const struct {
        const char* path;
        std::vector<const char*> lines;
    } units[] = {
        {"/lib/systemd/user/varnell-bridge.service", {"WantedBy=default.target"}},
        {"/lib/systemd/system/varnell-bridge@.service",
         {"User=%i", "After=network-online.target olad.service", "Wants=network-online.target",
          "WantedBy=multi-user.target"}},
    };
    for (const auto& u : units) {
        SCOPED_TRACE(u.path);
        const QString path = Prefix() + u.path;
        QFile unit(path);
        ASSERT_TRUE(unit.open(QIODevice::ReadOnly)) << path.toStdString();
        const QList<QByteArray> lines = unit.readAll().split('\n');
        std::vector<const char*> expected = {"Type=notify", "ExecReload=kill -HUP $MAINPID",
                                             "Restart=on-failure", "TimeoutStartSec=60s"};
        expected.insert(expected.end(), u.lines.begin(), u.lines.end());
        for (const char* line : expected)
            EXPECT_TRUE(lines.contains(line)) << line;
        EXPECT_TRUE(lines.contains("ExecStart=\"" + Bin("varnell-bridge").toUtf8() + "\""));
        bool watchdog = false;
        for (const QByteArray& line : lines)
            watchdog = watchdog || (line.startsWith("WatchdogSec=") && line.size() > 12);
        EXPECT_TRUE(watchdog);
        // systemd's own check, where systemd is installed.
        const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
        if (!analyze.isEmpty()) {
            const Ran verify = RunProgram(analyze, {"verify", path});
            EXPECT_EQ(verify.exitCode, 0) << verify.out.toStdString() << verify.err.toStdString();
        }
    }
}

}  // namespace
