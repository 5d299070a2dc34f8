// varnell-config while a session of the plug-in runs (a host, or the bridge): each command's
// edit, made between the session's Init and Term, survives that Term and is what the next
// Init reads.
#include <functional>

#include <gtest/gtest.h>

#include "tests/config/ConfigTestSupport.h"

namespace {

struct CommandCase {
    const char* name;
    QStringList args;
    QByteArray input;  // standard input (the password)
    std::function<void(const PluginView&)> check;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class WhileASessionRuns : public ::testing::TestWithParam<CommandCase> {
  protected:
    // Every key of the plug-in's section, written by varnell-config.
    void SetUp() override {
        for (const QStringList& args :
             {QStringList{"set", "server", "old-host"}, QStringList{"set", "port", "7003"},
              QStringList{"set", "delayed-start", "on"},
              QStringList{"device", "add", "Hall", "1/2/3", "dimmer", "12"},
              QStringList{"device", "add", "Door", "1/2/4", "switch", "13"}}) {
            const Ran ran = RunConfig(args);
            ASSERT_EQ(ran.exitCode, 0) << ran;
        }
        const Ran pw = RunConfig({"set", "password"}, "old-pass\n");
        ASSERT_EQ(pw.exitCode, 0) << pw;
    }
};

TEST_P(WhileASessionRuns, TheEditSurvivesTheSessionsTerm) {
    const CommandCase& c = GetParam();
    PluginSession session;
    const Ran ran = RunConfig(c.args, c.input);
    ASSERT_EQ(ran.exitCode, 0) << ran;
    const QByteArray edited = SettingsBytes();
    ASSERT_EQ(session.Term(), 0);
    // The session changed nothing, and the file holds every key: Term writes nothing.
    EXPECT_EQ(QString::fromUtf8(SettingsBytes()), QString::fromUtf8(edited));
    const PluginView view = ReadThroughPlugin();
    ASSERT_FALSE(view.initFailed) << view.initError;
    c.check(view);
}

const QStringList kHall = Row("Hall", "1/2/3", "Dimmer", 12);
const QStringList kDoor = Row("Door", "1/2/4", "Switch", 13);

INSTANTIATE_TEST_SUITE_P(
    EachCommand, WhileASessionRuns,
    ::testing::Values(CommandCase{"set_server",
                                  {"set", "server", "new-host"},
                                  {},
                                  [](const PluginView& v) {
                                      EXPECT_EQ(v.server, "new-host");
                                      EXPECT_EQ(v.password, "old-pass");
                                  }},
                      CommandCase{"set_port",
                                  {"set", "port", "7010"},
                                  {},
                                  [](const PluginView& v) { EXPECT_EQ(v.port, "7010"); }},
                      CommandCase{"set_password",
                                  {"set", "password"},
                                  "new-pass\n",
                                  [](const PluginView& v) {
                                      EXPECT_EQ(v.password, "new-pass");
                                      EXPECT_EQ(v.server, "old-host");
                                  }},
                      CommandCase{"set_delayed_start",
                                  {"set", "delayed-start", "off"},
                                  {},
                                  [](const PluginView& v) { EXPECT_FALSE(v.delayedStart); }},
                      CommandCase{"set_max_rate",
                                  {"set", "max-rate", "40"},
                                  {},
                                  [](const PluginView& v) {
                                      EXPECT_EQ(v.server, "old-host");
                                      EXPECT_EQ(StoreGet("MaxTelegramsPerSecond"), "\"40\"");
                                  }},
                      CommandCase{"device_add",
                                  {"device", "add", "Stage", "1/2/5", "dimmer", "700"},
                                  {},
                                  [](const PluginView& v) {
                                      EXPECT_EQ(v.rows, QList<QStringList>({kHall, kDoor,
                                                                            Row("Stage", "1/2/5",
                                                                                "Dimmer", 700)}));
                                  }},
                      CommandCase{
                          "device_remove", {"device", "remove", "1"}, {}, [](const PluginView& v) {
                              EXPECT_EQ(v.rows, QList<QStringList>({kDoor}));
                          }}));

}  // namespace
