// The command line of the real varnell-bridge as other tools drive it: help, version, bad
// options, a plug-in class that is not registered, --configure without a display, and a
// SIGTERM while Init reads a large table. None of these reaches OLA.
#include <gtest/gtest.h>

#include <signal.h>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include "settings/SettingsStore.h"
#include "tests/host/HostProcess.h"
#include "tests/support/WaitFor.h"

namespace {

struct BridgeRun {
    int exitCode = -1;
    QString out;
    QString err;
};

BridgeRun Bridge(const QStringList& args,
                 const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(BinDir() + "/varnell-bridge", args);
    BridgeRun run;
    if (!WaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000)) {
        process.kill();
        WaitFor([&] { return process.state() == QProcess::NotRunning; }, 5000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(BridgeCommandLine, HelpListsEveryOptionOnStdout) {
    const BridgeRun r = Bridge({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option : {"--input-universe", "--feedback-universe", "--app", "--plugin-file",
                               "--ola-port", "--configure", "--help"})
        EXPECT_TRUE(r.out.contains(option)) << option << "\n" << r.out.toStdString();
    // The second universes, the signals and what systemd hears.
    for (const char* text : {"--input-universe N[,M]", "--feedback-universe N[,M]", "513-1024",
                             "SIGHUP", "SIGTERM", "SIGINT", "READY=1", "WATCHDOG=1"})
        EXPECT_TRUE(r.out.contains(text)) << text << "\n" << r.out.toStdString();
    EXPECT_TRUE(r.out.startsWith("Usage: varnell-bridge")) << r.out.toStdString();
    EXPECT_TRUE(r.err.isEmpty());
}

TEST(BridgeCommandLine, VersionNamesTheProgramAndItsVersion) {
    const BridgeRun r = Bridge({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QString("varnell-bridge ") + VARNELL_VERSION + "\n");
}

TEST(BridgeCommandLine, BadOptionsPrintTheUsageOnStderrAndExitTwo) {
    for (const QStringList& args :
         {QStringList{"--input-universe", "x"}, QStringList{"--nope"}, QStringList{"--ola-port"},
          QStringList{"stray"}, QStringList{"--input-universe", "1,2", "--feedback-universe", "2"},
          QStringList{"--feedback-universe=5,5"}}) {
        const BridgeRun r = Bridge(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains("usage: varnell-bridge")) << r.err.toStdString();
    }
}

TEST(BridgeCommandLine, AnUnregisteredPlugInSaysHowToRegisterItAndExitsOne) {
    // The test program's own home has no registry yet.
    const BridgeRun r = Bridge({});
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("Varnell.clsOutputDriver")) << r.err.toStdString();
    // The varnell-host beside the bridge, by its path: a build tree is not on the PATH.
    EXPECT_TRUE(r.err.contains(": " + BinDir() + "/varnell-host register " + BuiltModulePath()))
        << r.err.toStdString();
}

TEST(BridgeCommandLine, ConfigureWithoutADisplaySaysSoAndExitsOne) {
    QProcessEnvironment none = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        none.remove(name);
    QProcessEnvironment unreachable = none;
    unreachable.insert("DISPLAY", ":97");  // named, but no X server behind it
    unreachable.insert("QT_QPA_PLATFORM", "xcb");
    for (const QProcessEnvironment& env : {none, unreachable}) {
        const BridgeRun r = Bridge({"--configure"}, env);
        SCOPED_TRACE(env.value("DISPLAY", "(no DISPLAY)").toStdString());
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();  // -1: it crashed (Qt's abort)
        EXPECT_TRUE(r.err.contains("varnell-bridge: --configure")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("needs a display")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

// A TERM that comes while Init reads the largest table is taken up once Init returns: the
// bridge stops as after any signal, with the settings written, instead of dying.
TEST(BridgeCommandLine, SigtermDuringALongInitEndsWithTheSettingsWritten) {
    const HostResult reg = RunHost({"register", BuiltModulePath()});
    ASSERT_EQ(reg.exitCode, 0) << reg.errors.toStdString();
    // Nothing listens on the server's port or on olad's.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    {
        SettingsSection s("Lumetra", "Plugins\\Varnell.out.so");
        s.Write("Server", "127.0.0.1");
        s.Write("Port", QString::number(closedPort));
        s.Write("DelayedStart", "False");
        s.Write("PW", "secret");
        constexpr int kDevices = 32768;
        s.Write("EntryCount", QString::number(kDevices));
        for (int k = 1; k <= kDevices; ++k) {
            const QString n = QString::number(k);
            s.Write("EntryGroupAddress_" + n, QString::number(k));
            s.Write("EntryType_" + n, "0");
            s.Write("EntryDMXAddress_" + n, QString::number(1 + k % 512));
        }
        s.Commit();
    }
    QProcess bridge;
    bridge.start(BinDir() + "/varnell-bridge", {"--ola-port", QString::number(closedPort)});
    ASSERT_TRUE(WaitFor([&] { return bridge.state() == QProcess::Running; }, 10000));
    // The module is loaded: Init is about to run or running.
    QFile maps(QString("/proc/%1/maps").arg(bridge.processId()));
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!maps.open(QIODevice::ReadOnly))
                return false;
            const bool loaded = maps.readAll().contains("Varnell.out.so");
            maps.close();
            return loaded;
        },
        30000));
    ASSERT_EQ(::kill(static_cast<pid_t>(bridge.processId()), SIGTERM), 0);
    ASSERT_TRUE(WaitFor([&] { return bridge.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(bridge.exitStatus(), QProcess::NormalExit);  // not killed by the signal
    EXPECT_EQ(bridge.exitCode(), 0) << bridge.readAllStandardError().toStdString();
    const QStringList lines = SplitLines(bridge.readAllStandardOutput());
    ASSERT_GE(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.first(), "Init: settings read");
    EXPECT_EQ(lines.mid(lines.size() - 2),
              QStringList({"Disable: disconnected", "Term: settings written"}));
    EXPECT_FALSE(lines.contains("ready"));
    EXPECT_TRUE(SettingsSection("Lumetra", "Plugins\\Varnell.out.so")
                    .Read("PW")
                    .value_or("")
                    .startsWith("varnell-secretbox:1:"));
}

}  // namespace
