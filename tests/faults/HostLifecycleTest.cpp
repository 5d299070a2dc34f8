// The real varnell-host with the real module, as a child process, at the edges of the
// plug-in's lifecycle: a host that lets go of its driver and frees unused modules at any
// stage, loads the module again and goes on sending, and exits cleanly afterwards; and an
// Init that fails while the driver is enabled, which must stop all output.
#include <QFile>
#include <ostream>

#include <gtest/gtest.h>

#include "tests/faults/FaultServer.h"
#include "tests/host/HostProcess.h"

namespace {

// A dimmer at 1/2/3 (2563) on DMX channel 12, the server on the loopback port.
QByteArray StoreOneDimmer(quint16 port) {
    return "store set App Plugins\\Varnell.out Server 127.0.0.1\n"
           "store set App Plugins\\Varnell.out Port " +
           QByteArray::number(port) +
           "\n"
           "store set App Plugins\\Varnell.out DelayedStart False\n"
           "store set App Plugins\\Varnell.out EntryCount 1\n"
           "store set App Plugins\\Varnell.out EntryGroupAddress_1 2563\n"
           "store set App Plugins\\Varnell.out EntryDMXAddress_1 12\n";
}

// The set-value telegrams the server received, in order (login and pings left out).
QStringList Telegrams(const FaultServer& server) {
    QStringList telegrams;
    for (const QByteArray& record : server.Records()) {
        if (record.startsWith("1|"))
            telegrams << QString::fromLatin1(record);
    }
    return telegrams;
}

// The output lines with the description of Init's errors cut off: the test is about what
// happens after a failed Init, not how the failure is worded.
QStringList Answers(const HostResult& r) {
    QStringList lines = r.lines;
    for (QString& line : lines) {
        if (line.startsWith("Init -> error "))
            line = line.section(':', 0, 0);
    }
    return lines;
}

std::string Shown(const HostResult& r) {
    return (r.lines.join('\n') + "\n--- stderr:\n" + r.errors).toStdString();
}

// Runs the script in varnell-host; the host must end by itself with exit code 0 (a crash at
// exit shows as -1).
HostResult RunScript(const QByteArray& script) {
    HostResult r = RunHost({"run"}, script);
    EXPECT_TRUE(r.finished) << Shown(r);
    EXPECT_EQ(r.exitCode, 0) << Shown(r);
    return r;
}

class HostLifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(HostPath())) << HostPath().toStdString();
        const HostResult registered = RunHost({"register", BuiltModulePath()});
        ASSERT_EQ(registered.exitCode, 0) << registered.errors.toStdString();
    }
    FaultServer server;
};

struct Stage {
    const char* name;
    // Commands run on the first driver before the host releases it; PORT stands for the
    // server's port. Their output lines are checked as a whole in `answers`.
    const char* commands;
    std::vector<const char*> answers;
    std::size_t telegramsBefore;  // telegrams these commands send
};

void PrintTo(const Stage& stage, std::ostream* os) {
    *os << stage.name;
}

class UnloadAtStage : public HostLifecycle, public ::testing::WithParamInterface<Stage> {};

// Releasing the driver and freeing unused modules unloads the module at every stage, and the
// host then exits with 0: no code of the unloaded module is left for Qt to call at exit.
// A new driver loads the module again and works over a real connection.
TEST_P(UnloadAtStage, ModuleUnloadsTheHostExitsCleanlyAndALoadAgainWorks) {
    const Stage& stage = GetParam();
    QByteArray commands(stage.commands);
    commands.replace("PORT", QByteArray::number(server.Port()));
    const QByteArray unloaded = StoreOneDimmer(server.Port()) + commands + "release\nunload\n";
    QStringList expected;
    for (const char* answer : stage.answers)
        expected << QString::fromUtf8(answer);
    expected << "Unload -> True";

    const HostResult exitAfterUnload = RunScript(unloaded);
    EXPECT_EQ(Answers(exitAfterUnload), expected) << Shown(exitAfterUnload);

    server.ClearReceived();
    const HostResult loadAgain = RunScript(unloaded +
                                           "new\n"
                                           "init App Varnell.out\n"
                                           "enable\n"
                                           "set 12 255\n"
                                           "term\n");
    expected << "Init -> False"
             << "Enable -> True"
             << "SetChannel -> True"
             << "Term -> False";
    EXPECT_EQ(Answers(loadAgain), expected) << Shown(loadAgain);
    QStringList telegrams;
    for (std::size_t i = 0; i <= stage.telegramsBefore; ++i)
        telegrams << "1|2563|100";
    EXPECT_EQ(Telegrams(server), telegrams);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, UnloadAtStage,
    ::testing::Values(
        Stage{"NeverInitialised", "", {}, 0},
        Stage{"DisableBeforeInit", "disable\n", {"Disable -> True"}, 0},
        Stage{"TermBeforeInit", "term\n", {"Term -> False"}, 0},
        Stage{
            "DisableAndTermBeforeInit", "disable\nterm\n", {"Disable -> True", "Term -> False"}, 0},
        Stage{"TermAfterAFailedInit",
              "store set App Plugins\\Varnell.out Port abc\n"
              "init App Varnell.out\n"
              "term\n"
              "store set App Plugins\\Varnell.out Port PORT\n",
              {"Init -> error 13", "Term -> False"},
              0},
        Stage{"AfterASessionWithConnectionAndDialog",
              "init App Varnell.out\n"
              "enable\n"
              "set 12 255\n"
              "configure ok\n"
              "incoming \"1|2563|50\\0\"\n"
              "term\n",
              {"Init -> False", "Enable -> True", "SetChannel -> True", "Configure -> False",
               "DMXIn 12 R8:127.49999999999999", "ProcessIncoming -> Empty", "Term -> False"},
              1},
        Stage{"WhileStillConnected",
              "init App Varnell.out\n"
              "enable\n"
              "set 12 255\n",
              {"Init -> False", "Enable -> True", "SetChannel -> True"},
              1}),
    [](const auto& info) { return std::string(info.param.name); });

// The module stays while any driver of it is held, whichever driver the relay serves; a
// released driver answers calls with error 91 instead of taking the host down.
TEST_F(HostLifecycle, ModuleStaysWhileAnyDriverIsHeld) {
    const HostResult r = RunScript(StoreOneDimmer(server.Port()) +
                                   "init App Varnell.out\n"
                                   "unload\n"
                                   "new\n"
                                   "init App Varnell.out\n"
                                   "release\n"
                                   "unload\n"
                                   "name\n"
                                   "use 1\n"
                                   "term\n"
                                   "unload\n"
                                   "release\n"
                                   "unload\n"
                                   "unload\n");
    EXPECT_EQ(
        Answers(r),
        QStringList({"Init -> False", "Unload -> False", "Init -> False", "Unload -> False",
                     "PluginName -> error 91: Object variable or With block "
                     "variable not set",
                     "Term -> False", "Unload -> False", "Unload -> True", "Unload -> False"}))
        << Shown(r);
}

// An Init that fails on a damaged value while the driver is enabled leaves a half-read
// table (device 1's channel now reads 0): nothing is sent from it, and no value report is
// fed through it, until an Init succeeds; then output resumes on the standing connection.
TEST_F(HostLifecycle, AFailedInitWhileEnabledSendsNothingUntilAnInitSucceeds) {
    const HostResult r = RunScript(StoreOneDimmer(server.Port()) +
                                   "init App Varnell.out\n"
                                   "enable\n"
                                   "set 12 255\n"
                                   "store set App Plugins\\Varnell.out EntryType_1 x\n"
                                   "init App Varnell.out\n"
                                   "set 0 0\n"
                                   "set 0 255\n"
                                   "set 12 0\n"
                                   "incoming \"1|2563|50\\0\"\n"
                                   "store set App Plugins\\Varnell.out EntryType_1 0\n"
                                   "init App Varnell.out\n"
                                   "set 12 0\n"
                                   "term\n");
    EXPECT_EQ(Answers(r),
              QStringList({"Init -> False", "Enable -> True", "SetChannel -> True",
                           "Init -> error 13", "SetChannel -> True", "SetChannel -> True",
                           "SetChannel -> True", "ProcessIncoming -> Empty", "Init -> False",
                           "SetChannel -> True", "Term -> False"}))
        << Shown(r);
    // Only the telegrams of the two complete tables, on the one connection.
    EXPECT_EQ(Telegrams(server), QStringList({"1|2563|100", "1|2563|0"}));
    EXPECT_EQ(server.Connections(), 1);
}

}  // namespace
