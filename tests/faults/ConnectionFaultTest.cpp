// The real module over real loopback connections that fail: the server closes or resets the
// connection while the host is busy, or accepts and then never reads. The host's calls get
// the documented errors through the dispatch interface, never block, a refused telegram is
// never counted as sent, and Disable then Enable recovers with the LastSendVal filter intact:
// telegrams thrown away unsent go out again, those that left are not repeated. Also: the
// unfinished record of a dropped connection is never joined to the next connection, and a
// stored port the system refuses fails Enable instead of reaching an earlier port.
#include <fcntl.h>

#include <QFile>

#include <gtest/gtest.h>

#include "link/TcpClientSocket.h"
#include "tests/faults/ModuleFaultSupport.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/WaitFor.h"

namespace {

const QString kNotConnected =
    QStringLiteral("Wrong protocol or connection state for the requested transaction or request");

using Records = std::vector<QByteArray>;

// Waits (bounded) until the server holds at least `count` records; returns all it holds.
Records RecordsWhen(const FaultServer& server, std::size_t count) {
    WaitFor([&] { return server.Records().size() >= count; });
    return server.Records();
}

enum class Loss { Close, Reset };
void PrintTo(Loss loss, std::ostream* os) {
    *os << (loss == Loss::Close ? "close" : "reset");
}

// The server closes or resets the connection while the host is busy: no event is handled
// until the system has told the plug-in's socket, so only the next send can find out.
class ConnectionLoss : public ModuleFaultTest, public ::testing::WithParamInterface<Loss> {
  protected:
    // The records of an Enable and of one SetChannel(12, 255) on the two devices.
    void EnableAndSend(DriverHandle& driver) {
        ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
        ASSERT_TRUE(driver.Enable().Bool());
        ASSERT_TRUE(driver.SetChannel(12, 255).Bool());
        ASSERT_EQ(RecordsWhen(server, 4), (Records{"", "99||", "1|2563|100", "1|2564|1"}));
    }
    void LoseConnectionWhileBusy() {
        const int pluginEnd = server.ClientEndHere();
        ASSERT_GE(pluginEnd, 0);
        if (GetParam() == Loss::Close) {
            server.Close();
        } else {
            server.Reset();
        }
        ASSERT_TRUE(SpinUntilPeerGone(pluginEnd));
    }
    void ExpectRefused(const CallResult& refused) {
        ASSERT_TRUE(refused.Failed());
        if (GetParam() == Loss::Reset) {
            EXPECT_EQ(refused.error.number, 10054);
            EXPECT_EQ(Description(refused),
                      QStringLiteral("The connection is reset by remote side"));
        } else {
            EXPECT_EQ(refused.error.number, 10053);
            EXPECT_EQ(Description(refused),
                      QStringLiteral("Connection is aborted due to timeout or other failure"));
        }
        EXPECT_EQ(refused.value.Type(), rt::VarType::Empty);  // no result with an error
    }

    FaultServer server;
    // A dimmer and a switch on channel 12.
    void SetUp() override {
        ModuleFaultTest::SetUp();
        StoreLink(server.Port(), {{2563, 0, 12}, {2564, 1, 12}});
    }
};

TEST_P(ConnectionLoss, RefusedTelegramFailsSetChannelAndGoesOutAfterDisableEnable) {
    DriverHandle driver;
    ASSERT_NO_FATAL_FAILURE(EnableAndSend(driver));
    ASSERT_NO_FATAL_FAILURE(LoseConnectionWhileBusy());

    // The first device's telegram is refused: the call fails there.
    ExpectRefused(driver.SetChannel(12, 0));

    // The socket's state says so now; calls that send nothing work.
    const CallResult later = driver.SetChannel(12, 0);
    EXPECT_EQ(later.error.number, 40006);
    EXPECT_EQ(Description(later), kNotConnected);
    EXPECT_EQ(driver.PluginName().Text(), QStringLiteral("Varnell Plugin"));
    EXPECT_TRUE(driver.SetChannel(99, 255).Bool());
    EXPECT_TRUE(driver.SetChannel(12, 255).Bool());  // the values sent before the loss
    EXPECT_TRUE(boxes_.texts.isEmpty());

    EXPECT_TRUE(driver.Disable().Bool());
    server.ClearReceived();
    ASSERT_TRUE(driver.Enable().Bool());
    EXPECT_EQ(server.Connections(), 2);
    ASSERT_EQ(RecordsWhen(server, 2), (Records{"", "99||"}));

    // Neither device recorded the refused level: both go out now; 255 is still filtered.
    server.ClearReceived();
    EXPECT_TRUE(driver.SetChannel(12, 255).Bool());
    EXPECT_TRUE(driver.SetChannel(12, 0).Bool());
    EXPECT_EQ(RecordsWhen(server, 2), (Records{"1|2563|0", "1|2564|0"}));

    EXPECT_TRUE(driver.Disable().Bool());
}

TEST_P(ConnectionLoss, RefusedLoginEndsEnableWithTheErrorAndNoBox) {
    DriverHandle driver;
    ASSERT_NO_FATAL_FAILURE(EnableAndSend(driver));
    ASSERT_NO_FATAL_FAILURE(LoseConnectionWhileBusy());

    // Enable finds the socket connected as far as it knows, and its login is refused.
    ExpectRefused(driver.Enable());
    EXPECT_TRUE(boxes_.texts.isEmpty());
    EXPECT_EQ(server.Connections(), 1);
    // Enabled stays as it was; the socket's state now tells of the loss.
    EXPECT_EQ(driver.SetChannel(12, 0).error.number, 40006);

    // The next Enable connects anew, and the level refused above goes out.
    server.ClearReceived();
    ASSERT_TRUE(driver.Enable().Bool());
    EXPECT_EQ(server.Connections(), 2);
    ASSERT_EQ(RecordsWhen(server, 2), (Records{"", "99||"}));
    server.ClearReceived();
    EXPECT_TRUE(driver.SetChannel(12, 0).Bool());
    EXPECT_EQ(RecordsWhen(server, 2), (Records{"1|2563|0", "1|2564|0"}));
    EXPECT_TRUE(boxes_.texts.isEmpty());

    EXPECT_TRUE(driver.Disable().Bool());
}

INSTANTIATE_TEST_SUITE_P(Ways, ConnectionLoss, ::testing::Values(Loss::Close, Loss::Reset),
                         [](const auto& info) {
                             return info.param == Loss::Close ? "ServerCloses" : "ServerResets";
                         });

// The most the system can hold for one connection: the client's send buffer and the
// server's receive buffer at their largest.
qint64 SystemSocketBuffers() {
    qint64 total = 0;
    for (const char* path : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"}) {
        QFile f(QString::fromLatin1(path));
        if (!f.open(QIODevice::ReadOnly))
            return 64 << 20;
        const QList<QByteArray> values = f.readAll().simplified().split(' ');
        total += values.size() == 3 ? values[2].toLongLong() : (32 << 20);
    }
    return total;
}

// The most that may wait unsent in the plug-in (a server that stops reading), as documented.
constexpr qint64 kDocumentedMostUnsent = 1024 * 1024;

TEST_F(ModuleFaultTest, ServerThatNeverReadsMakesSetChannelFailAtTheBoundWithoutBlocking) {
    FaultServer server;
    // A dimmer on channel 12 that the flood below drives, and one on channel 20 set once
    // before the server stops reading.
    StoreLink(server.Port(), {{2563, 0, 12}, {2570, 0, 20}});
    DriverHandle driver;
    ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
    ASSERT_TRUE(driver.Enable().Bool());
    ASSERT_TRUE(driver.SetChannel(20, 255).Bool());
    ASSERT_EQ(RecordsWhen(server, 3), (Records{"", "99||", "1|2570|100"}));
    server.StopReading();
    const int pluginEnd = server.ClientEndHere();
    ASSERT_GE(pluginEnd, 0);

    // Every call returns (a blocked host would hang here); the calls are counted, not timed.
    // Levels alternate, so each call has a telegram to send: "1|2563|100" or "1|2563|0".
    const qint64 mostTaken = kDocumentedMostUnsent + SystemSocketBuffers();
    const qint64 maxCalls = mostTaken / 9 + 1;
    qint64 calls = 0;
    qint64 bytesTaken = 0;
    std::int32_t level = 0;
    std::int32_t lastSent = -1;
    CallResult refused;
    for (; calls < maxCalls; ++calls) {
        level = level == 255 ? 0 : 255;
        CallResult r = driver.SetChannel(12, level);
        if (r.Failed()) {
            refused = std::move(r);
            break;
        }
        ASSERT_TRUE(r.Bool());
        bytesTaken += level == 255 ? 11 : 9;
        lastSent = level;
    }
    ASSERT_TRUE(refused.Failed()) << calls << " calls, " << bytesTaken
                                  << " bytes taken and no refusal";
    EXPECT_EQ(refused.error.number, 10055);
    EXPECT_EQ(Description(refused), QStringLiteral("No buffer space is available"));
    // Telegrams were buffered up to the bound, beyond what the system took.
    EXPECT_GE(bytesTaken, kDocumentedMostUnsent);
    EXPECT_LE(bytesTaken, mostTaken);
    // What waits in the plug-in: everything taken that the system does not hold (the
    // plug-in's send queue, not yet sent, and the server's unread bytes). The refused
    // telegram (at most 11 bytes) would have taken it past 1 MiB.
    const qint64 inSystem = UnsentQueueBytes(pluginEnd) + server.UnreadBytes();
    const qint64 inPlugin = bytesTaken - inSystem;
    EXPECT_GT(inPlugin, kDocumentedMostUnsent - 11)
        << bytesTaken << " taken, " << inSystem << " in the system";
    EXPECT_LE(inPlugin, kDocumentedMostUnsent + 64 * 1024)  // allowing for bytes in flight
        << bytesTaken << " taken, " << inSystem << " in the system";
    // Refused again at once: the buffer does not grow.
    EXPECT_EQ(driver.SetChannel(12, level).error.number, 10055);
    EXPECT_TRUE(driver.SetChannel(99, 255).Bool());

    // A new connection to the same server, which reads new clients as usual. The telegrams
    // Disable threw away unsent were accepted: the device's latest of them (the last level
    // taken) goes out after the login and the ping, once, without the host sending it again.
    EXPECT_TRUE(driver.Disable().Bool());
    server.ClearReceived();
    ASSERT_TRUE(driver.Enable().Bool());
    EXPECT_EQ(server.Connections(), 2);
    const auto telegram = [](std::int32_t l) {
        return l == 255 ? QByteArray("1|2563|100") : QByteArray("1|2563|0");
    };
    ASSERT_EQ(RecordsWhen(server, 3), (Records{"", "99||", telegram(lastSent)}));
    server.ClearReceived();
    EXPECT_TRUE(driver.SetChannel(20, 255).Bool());       // left before: still filtered
    EXPECT_TRUE(driver.SetChannel(12, lastSent).Bool());  // left now: filtered as well
    // The refused level was never accepted: it goes out when the host sends it again.
    EXPECT_TRUE(driver.SetChannel(12, level).Bool());
    EXPECT_EQ(RecordsWhen(server, 1), (Records{telegram(level)}));
    ProcessEventsFor(20);
    EXPECT_EQ(server.Records().size(), 1u);

    EXPECT_TRUE(driver.Disable().Bool());
}

// The server replies to the ping, sends the start of a value report and goes away; it takes
// the next connection as usual. Joined to that connection's first bytes, the partial record
// would swallow the ping reply (a false "did not respond" box) and feed the lamp full.
TEST_F(ModuleFaultTest, UnfinishedRecordOfADroppedConnectionIsNotJoinedToTheNext) {
    FaultServer server;
    StoreLink(server.Port(), {{2563, 0, 12}});
    auto helper = rt::MakeObject<FailingHelper>();
    DriverHandle driver;
    ASSERT_FALSE(driver.Init(kApp, kFile, rt::ComPtr<rt::IDispatch>(helper.Get())).Bool());
    int pluginEnd = -1;
    server.onPing = [&] {
        pluginEnd = server.ClientEndHere();
        server.Send(
            QByteArray("99||\0"
                       "1|2563|5",
                       13));
        server.Close();
    };
    ASSERT_TRUE(driver.Enable().Bool());
    // The host goes on handling events: the plug-in sees the connection end (and closes it).
    ASSERT_GE(pluginEnd, 0);
    ASSERT_TRUE(WaitFor([&] { return ::fcntl(pluginEnd, F_GETFD) == -1; }));

    server.onPing = nullptr;  // the server is back and answers as usual
    EXPECT_TRUE(driver.Enable().Bool());
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_TRUE(boxes_.texts.isEmpty()) << boxes_.texts.join('\n').toStdString();
    EXPECT_TRUE(helper->calls.isEmpty()) << helper->calls.join(' ').toStdString();

    server.Send(QByteArray("1|2563|50\0", 10));
    ASSERT_TRUE(WaitFor([&] { return !helper->calls.isEmpty(); }));
    EXPECT_EQ(helper->calls, QStringList{QStringLiteral("12:127.49999999999999")});
    EXPECT_TRUE(driver.Disable().Bool());
}

// A stored port the system refuses: Enable fails as a connection that cannot be made does,
// and never connects to the port the socket held from an earlier connection.
class RefusedPort : public ModuleFaultTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(RefusedPort, FailsLikeAConnectionThatCannotBeMade) {
    FaultServer server;
    StoreLink(server.Port(), {{2563, 0, 12}});
    DriverHandle driver;
    ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
    ASSERT_TRUE(driver.Enable().Bool());  // the socket now holds the server's port
    ASSERT_TRUE(driver.Disable().Bool());

    Store({{QStringLiteral("Port"), QString::number(GetParam())}});
    ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
    const CallResult enabled = driver.Enable();
    EXPECT_FALSE(enabled.Bool());
    EXPECT_EQ(boxes_.texts,
              QStringList{QStringLiteral("Could not connect to server '127.0.0.1'!\r\n"
                                         "Please check the server and port settings.")});
    ProcessEventsFor(50);  // an attempt at the former port would be accepted by now
    EXPECT_EQ(server.Connections(), 1);
    server.ClearReceived();
    EXPECT_TRUE(driver.SetChannel(12, 255).Bool());  // not enabled: nothing goes out
    ProcessEventsFor(20);
    EXPECT_TRUE(server.Records().empty());
}

INSTANTIATE_TEST_SUITE_P(Ports, RefusedPort, ::testing::Values(70000, 65536, 0, -1),
                         [](const auto& info) {
                             return info.param < 0 ? "Minus" + std::to_string(-info.param)
                                                   : std::to_string(info.param);
                         });

}  // namespace
