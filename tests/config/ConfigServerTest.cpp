// `check` and `send` through the real program against a server on 127.0.0.1: the login and
// ping as Enable sends them, the step that failed, and the telegram the plug-in would send
// for a level.
#include <QTcpServer>

#include <gtest/gtest.h>

#include "settings/PasswordProtection.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/link/LinkTestSupport.h"

namespace {

QByteArray Bytes(const char* text, qsizetype size) {
    return QByteArray(text, size);
}

void PointAt(quint16 port, const char* password = "pw") {
    ASSERT_EQ(RunConfig({"set", "server", "127.0.0.1"}).exitCode, 0);
    ASSERT_EQ(RunConfig({"set", "port", QString::number(port)}).exitCode, 0);
    ASSERT_EQ(RunConfig({"set", "password"}, QByteArray(password) + '\n').exitCode, 0);
}

TEST(ConfigCheck, LogsInAndPingsAsEnableDoes) {
    TestServer server;
    PointAt(server.Port());
    const Ran ran = RunConfig({"check"});
    EXPECT_EQ(ran.exitCode, 0) << ran;
    EXPECT_TRUE(ran.out.contains("logged in, the ping answered: all is well")) << ran;
    EXPECT_EQ(server.Received(), Bytes("pw\0"
                                       "99||\0",
                                       8));
}

TEST(ConfigCheck, SaysWhichStepFailed) {
    // A server that never answers a ping (as one does for a wrong password).
    TestServer silent{QByteArray()};
    PointAt(silent.Port());
    const Ran unanswered = RunConfig({"check"});
    EXPECT_EQ(unanswered.exitCode, 1) << unanswered;
    EXPECT_TRUE(
        unanswered.err.contains("the ping had no answer within one second: likely a "
                                "wrong password"))
        << unanswered;
    EXPECT_EQ(silent.Received(), Bytes("pw\0"
                                       "99||\0",
                                       8));

    // A port nothing listens on any more.
    quint16 closed = 0;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
        closed = gone.serverPort();
    }
    ASSERT_EQ(RunConfig({"set", "port", QString::number(closed)}).exitCode, 0);
    const Ran refused = RunConfig({"check"});
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_TRUE(refused.err.contains(QStringLiteral("the connection to 127.0.0.1 port %1 was "
                                                    "refused or not made within one second")
                                         .arg(closed)))
        << refused;

    // A name no resolver can look up (a label past 63 characters): nothing leaves the host.
    const QString name = QString(70, u'x') + QStringLiteral(".example");
    ASSERT_EQ(RunConfig({"set", "server", name}).exitCode, 0);
    const Ran unresolved = RunConfig({"check"});
    EXPECT_EQ(unresolved.exitCode, 1) << unresolved;
    EXPECT_TRUE(unresolved.err.contains("is not resolved")) << unresolved;
}

TEST(ConfigCheck, APasswordTheKeyCannotOpenIsSaidBeforeConnecting) {
    TestServer server;
    PointAt(server.Port());
    // Another key in place of the one the password was protected with.
    WriteFile(SecretKeyPath(), QByteArray(32, 'k'));
    for (const QStringList& command : {QStringList{"check"}, QStringList{"send", "1/2/3", "9"}}) {
        if (command.front() == u"send") {
            ASSERT_EQ(RunConfig({"device", "add", "Hall", "1/2/3", "dimmer", "1"}).exitCode, 0);
        }
        const Ran ran = RunConfig(command);
        EXPECT_EQ(ran.exitCode, 1) << ran;
        EXPECT_TRUE(ran.err.contains("The stored password cannot be read")) << ran;
        EXPECT_TRUE(ran.err.contains(SecretKeyPath())) << ran;
        EXPECT_TRUE(ran.err.contains("varnell-config set password")) << ran;
    }
    EXPECT_EQ(server.Connections(), 0);
}

TEST(ConfigSend, OneTelegramAsThePluginSendsIt) {
    ASSERT_EQ(RunConfig({"device", "add", "Hall", "1/2/3", "dimmer", "12"}).exitCode, 0);
    ASSERT_EQ(RunConfig({"device", "add", "Hall switch", "1/2/4", "switch", "12"}).exitCode, 0);
    TestServer server;
    PointAt(server.Port());
    const struct {
        const char* device;
        const char* level;
        const char* telegram;
        const char* says;
    } cases[] = {
        {"1", "255", "1|2563|100", "level 255 is 100 %"},
        {"1/2/3", "128", "1|2563|50", "level 128 is 50 %"},
        {"1/515", "1", "1|2563|0", "level 1 is 0 %"},
        {"2563", "2", "1|2563|1", "level 2 is 1 %"},
        {"Hall switch", "128", "1|2564|1", "level 128 is on"},
        {"2", "127", "1|2564|0", "level 127 is off"},
        {"Hall", "0", "1|2563|0", "level 0 is 0 %"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        server.ClearReceived();
        const Ran ran = RunConfig({"send", c.device, c.level});
        EXPECT_EQ(ran.exitCode, 0) << ran;
        EXPECT_TRUE(ran.out.startsWith(QStringLiteral("Sent %1 to device").arg(c.telegram))) << ran;
        EXPECT_TRUE(ran.out.contains(c.says)) << ran;
        // The login and ping as Enable sends them, the telegram, and a ping that shows it
        // arrived.
        EXPECT_EQ(server.Records(), (std::vector<QByteArray>{"pw", "99||", c.telegram, "99||"}));
    }
}

TEST(ConfigSend, ADeviceThatIsNotThereOrNotOneIsAUsageError) {
    ASSERT_EQ(RunConfig({"device", "add", "Twin", "1/2/3", "dimmer", "1"}).exitCode, 0);
    ASSERT_EQ(RunConfig({"device", "add", "Twin", "1/2/4", "dimmer", "2"}).exitCode, 0);
    TestServer server;
    PointAt(server.Port());
    const struct {
        const char* device;
        const char* says;
    } cases[] = {
        {"3", "no device is number \"3\""},
        {"Nobody", "no device is named \"Nobody\""},
        {"1/2/5", "no device is at \"1/2/5\""},
        {"Twin", "2 devices are named \"Twin\" (numbers 1, 2): give the number"},
    };
    for (const auto& c : cases) {
        const Ran ran = RunConfig({"send", c.device, "255"});
        EXPECT_EQ(ran.exitCode, 2) << ran;
        EXPECT_TRUE(ran.err.contains(c.says)) << ran;
    }
    EXPECT_EQ(server.Connections(), 0);
}

}  // namespace
