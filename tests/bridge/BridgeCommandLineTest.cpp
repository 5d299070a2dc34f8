// The command line of the real varnell-bridge as other tools drive it: help, version, bad
// options, and a plug-in class that is not registered. None of these reaches OLA.
#include <gtest/gtest.h>

#include <QProcess>

#include "tests/host/HostProcess.h"
#include "tests/support/WaitFor.h"

namespace {

struct BridgeRun {
    int exitCode = -1;
    QString out;
    QString err;
};

BridgeRun Bridge(const QStringList& args) {
    QProcess process;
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
    EXPECT_TRUE(r.out.startsWith("Usage: varnell-bridge")) << r.out.toStdString();
    EXPECT_TRUE(r.err.isEmpty());
}

TEST(BridgeCommandLine, VersionNamesTheProgramAndItsVersion) {
    const BridgeRun r = Bridge({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QString("varnell-bridge ") + VARNELL_VERSION + "\n");
}

TEST(BridgeCommandLine, BadOptionsPrintTheUsageOnStderrAndExitTwo) {
    for (const QStringList& args : {QStringList{"--input-universe", "x"}, QStringList{"--nope"},
                                    QStringList{"--ola-port"}, QStringList{"stray"}}) {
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
    EXPECT_TRUE(r.err.contains("varnell-host register " + ModulePath())) << r.err.toStdString();
}

}  // namespace
