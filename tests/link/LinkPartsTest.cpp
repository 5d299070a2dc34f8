// Channel output and value feedback as parts of their own, driven with a real link to a
// loopback server and a real device table, and no driver: the telegrams a level gives, the
// delayed-start window on a stepped clock, a refused send, a telegram thrown away unsent; value
// reports from the server reaching the host's helper, dropped from a half-read table, and the
// ping reply they arrive with.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/ChannelOutput.h"
#include "link/ServerLink.h"
#include "link/TcpClientSocket.h"
#include "link/ValueFeedback.h"
#include "link/frmMain.h"
#include "model/PluginError.h"
#include "runtime/ComObject.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

// ---- Channel output ----

class ChannelOutputPart : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(link.Connect(QStringLiteral("127.0.0.1"), server.Port()));
        ASSERT_TRUE(WaitFor([&] { return server.ClientConnected(); }));
    }
    void TearDown() override { link.Close(); }
    // The records the server received after everything sent so far has arrived.
    std::vector<QByteArray> Received(std::size_t expected) {
        return RecordsOnceArrived(server, link, expected);
    }

    TestServer server;
    frmMain relay;  // the test's own socket, closed and gone with the test
    ServerLink link{relay};
    ManualClock clock;
    DeviceTable devices = MakeTable(
        {{2563, typeDimmer, 12}, {2564, typeSwitch, 12}, {2565, 7, 12}, {2566, typeSwitch, 20}});
    ChannelOutput output{devices, link, clock};
};

struct LevelCase {
    std::int32_t level;
    std::int32_t dimmer;  // the percentage sent
    std::int32_t onOff;   // the switch's value sent
};

class ChannelOutputLevels : public ChannelOutputPart,
                            public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ChannelOutputLevels, TelegramsForTheBoundDevicesInTableOrder) {
    const LevelCase c = GetParam();
    output.Send(12, c.level);
    const std::string dimmer = "1|2563|" + std::to_string(c.dimmer);
    const std::string onOff = "1|2564|" + std::to_string(c.onOff);
    EXPECT_EQ(Received(2), (std::vector<QByteArray>{dimmer.c_str(), onOff.c_str()}));
    EXPECT_EQ(devices[1].LastSendVal, c.dimmer);
    EXPECT_EQ(devices[2].LastSendVal, c.onOff);
    EXPECT_EQ(devices[3].LastSendVal, -1);  // a type of its own: passed over

    // The same level again, or one that maps to the same values, sends nothing.
    server.ClearReceived();
    output.Send(12, c.level);
    EXPECT_TRUE(Received(0).empty());
}

INSTANTIATE_TEST_SUITE_P(Levels, ChannelOutputLevels,
                         ::testing::Values(LevelCase{0, 0, 0}, LevelCase{1, 0, 0},
                                           LevelCase{2, 1, 0}, LevelCase{127, 50, 0},
                                           LevelCase{128, 50, 1}, LevelCase{254, 100, 1},
                                           LevelCase{255, 100, 1}, LevelCase{300, 118, 1},
                                           LevelCase{-10, -4, 0}));

TEST_F(ChannelOutputPart, DelayedStartWindowIsFiveSecondsOnTheGivenClock) {
    const MonotonicClock::time_point enabledAt = clock.now;
    EXPECT_TRUE(output.InDelayedStartWindow(enabledAt));
    clock.Advance(4900ms);
    EXPECT_TRUE(output.InDelayedStartWindow(enabledAt));
    clock.Advance(100ms);
    EXPECT_FALSE(output.InDelayedStartWindow(enabledAt));
    EXPECT_FALSE(output.InDelayedStartWindow(enabledAt - 1h));
}

// The server closed the connection while no event was handled: the first telegram is refused,
// its device keeps its value and the device after it is not handled; on a new connection both
// go out.
TEST_F(ChannelOutputPart, RefusedTelegramKeepsLastSendValAndEndsTheWalk) {
    const int fd = FindLoopbackSocket(server.ClientPort(), server.Port());
    ASSERT_GE(fd, 0);
    server.DropClient();
    ASSERT_TRUE(SpinUntilPeerGone(fd));
    try {
        output.Send(12, 255);
        ADD_FAILURE() << "a telegram to a server that closed the connection went out";
    } catch (const PluginError& e) {
        EXPECT_EQ(e.number, 10053);
    }
    EXPECT_EQ(devices[1].LastSendVal, -1);
    EXPECT_EQ(devices[2].LastSendVal, -1);

    ASSERT_TRUE(link.Connect(QStringLiteral("127.0.0.1"), server.Port()));
    server.ClearReceived();
    output.Send(12, 255);
    EXPECT_EQ(Received(2), (std::vector<QByteArray>{"1|2563|100", "1|2564|1"}));
}

// The system has no room for the connection (nobody reads it), so the telegrams wait in the
// socket; closing the link throws them away, and they come back to the line, their devices'
// LastSendVal still theirs: once output resumes on the next connection they leave, once each,
// without the host sending the level again. A telegram that left before stays filtered.
TEST_F(ChannelOutputPart, TelegramThrownAwayUnsentLeavesOnTheNextConnection) {
    output.Send(12, 0);
    output.Send(20, 255);
    ASSERT_EQ(Received(3).size(), 3u);

    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    silent.pauseAccepting();  // the connection waits in the system, and nothing reads it
    ASSERT_TRUE(link.Connect(QStringLiteral("127.0.0.1"), silent.serverPort()));
    ASSERT_GT(FillUntilNoRoom(FindLoopbackSocketTo(silent.serverPort())), 0);
    output.Send(12, 255);
    output.Send(12, 0);    // both devices again: the newer values wait behind the first
    output.Send(12, 255);  // and the latest wins
    EXPECT_EQ(relay.wskArtSend.BytesUnsent(), 58);  // all six wait unsent
    output.Hold();                                  // as Disable does
    link.Close();
    EXPECT_EQ(output.Waiting(), 2u);  // once per device
    EXPECT_EQ(devices[1].LastSendVal, 100);
    EXPECT_EQ(devices[2].LastSendVal, 1);
    EXPECT_EQ(devices[4].LastSendVal, 1);  // left before the connection stalled

    ASSERT_TRUE(link.Connect(QStringLiteral("127.0.0.1"), server.Port()));
    server.ClearReceived();
    output.Resume(clock.now);  // as Enable does
    EXPECT_EQ(Received(2), (std::vector<QByteArray>{"1|2563|100", "1|2564|1"}));
    EXPECT_EQ(output.Waiting(), 0u);
    server.ClearReceived();
    output.Send(12, 255);  // nothing new
    output.Send(12, 0);
    output.Send(20, 255);
    EXPECT_EQ(Received(2), (std::vector<QByteArray>{"1|2563|0", "1|2564|0"}));
}

// At two telegrams a second on the stepped clock: what the window has no room for waits,
// its device's LastSendVal already the waiting value; the timer sends it once the clock has
// passed the second. A Discard throws what waits away and its devices forget their values,
// while a device whose telegram left keeps its own.
TEST_F(ChannelOutputPart, PacedTelegramsWaitForTheWindowAndDiscardedOnesAreForgotten) {
    output.SetRate(2);
    output.Send(12, 255);  // dimmer and switch: the window's two places
    output.Send(20, 255);
    EXPECT_EQ(output.Waiting(), 1u);
    EXPECT_EQ(devices[4].LastSendVal, 1);
    EXPECT_EQ(Received(2), (std::vector<QByteArray>{"1|2563|100", "1|2564|1"}));
    clock.Advance(TelegramRateLimit::kSpacing);
    EXPECT_EQ(Received(3), (std::vector<QByteArray>{"1|2563|100", "1|2564|1", "1|2566|1"}));
    EXPECT_EQ(output.Waiting(), 0u);

    output.Send(12, 0);  // the dimmer leaves in the place freed at kSpacing; the switch waits
    output.Send(20, 0);
    EXPECT_EQ(output.Waiting(), 2u);
    output.Discard();
    EXPECT_EQ(output.Waiting(), 0u);
    EXPECT_EQ(devices[1].LastSendVal, 0);
    EXPECT_EQ(devices[2].LastSendVal, kLastSendValUnknown);
    EXPECT_EQ(devices[4].LastSendVal, kLastSendValUnknown);
    // Without a limit again, the forgotten ones go out with the next level, at once.
    output.SetRate(0);
    output.Send(12, 0);
    output.Send(20, 0);
    EXPECT_EQ(Received(6), (std::vector<QByteArray>{"1|2563|100", "1|2564|1", "1|2566|1",
                                                    "1|2563|0", "1|2564|0", "1|2566|0"}));
}

// At one telegram a second on the stepped clock: two devices wait, and the window has room
// again on the clock before the timer has fired. A level for a third device does not jump the
// line: it waits behind them, and they all leave in the order they began to wait.
TEST_F(ChannelOutputPart, ANewLevelWaitsBehindTheLineWhenTheWindowReopensBeforeTheTimer) {
    DeviceTable table = MakeTable({{4097, typeDimmer, 1},
                                   {4098, typeDimmer, 2},
                                   {4099, typeDimmer, 3},
                                   {4100, typeDimmer, 4}});
    ChannelOutput paced{table, link, clock};
    paced.SetRate(1);
    paced.Send(1, 255);  // leaves
    paced.Send(2, 255);  // waits
    paced.Send(3, 255);  // waits
    ASSERT_EQ(paced.Waiting(), 2u);
    clock.Advance(TelegramRateLimit::kSpacing);  // no events processed: the timer has not fired
    paced.Send(4, 255);
    EXPECT_EQ(paced.Waiting(), 3u);
    EXPECT_EQ(table[4].LastSendVal, 100);  // the waiting value
    paced.SetRate(0);                      // all due at once, in line order
    EXPECT_EQ(Received(4),
              (std::vector<QByteArray>{"1|4097|100", "1|4098|100", "1|4099|100", "1|4100|100"}));
}

// ---- Value feedback ----

// The receiver of the link's arrivals, as a driver is one: a link, a table, the host's helper
// and the feedback over them.
class FeedbackOwner final : public rt::ComObject<ArrivalReceiver> {
  public:
    explicit FeedbackOwner(frmMain& relay) : link(relay) {}
    void ProcessArrival(std::uint64_t connection, QStringView text) override {
        link.TextFromConnection(connection);
        feedback.ProcessIncoming(text);
    }

    ServerLink link;
    DeviceTable devices =
        MakeTable({{2563, typeDimmer, 12}, {2564, typeDimmer, 14}, {2563, typeSwitch, 13}});
    rt::ComPtr<rt::IDispatch> helper;
    bool tableComplete = true;
    ValueFeedback feedback{link, devices, helper, tableComplete};
};

class ValueFeedbackPart : public ::testing::Test {
  protected:
    void SetUp() override {
        owner->helper = rt::ComPtr<rt::IDispatch>(host.Get());
        owner->link.RegisterWithRelay(rt::ComPtr<ArrivalReceiver>(owner.Get()));
        ASSERT_TRUE(owner->link.Connect(QStringLiteral("127.0.0.1"), server.Port()));
        ASSERT_TRUE(WaitFor([&] { return server.ClientConnected(); }));
    }

    TestServer server;
    frmMain relay;  // the test's own socket, closed and gone with the test
    rt::ComPtr<RecordingHelper> host = rt::MakeObject<RecordingHelper>();
    rt::ComPtr<FeedbackOwner> owner = rt::MakeObject<FeedbackOwner>(relay);
};

TEST_F(ValueFeedbackPart, ReportsFromTheServerReachTheHelperInTableOrder) {
    server.Send(
        QByteArray("1|2563|50\0"
                   "2|2564|10\r\n\0"
                   "1|2563|0",
                   30));
    ASSERT_TRUE(WaitFor([&] { return host->calls.size() == 3; }));
    EXPECT_EQ(host->calls[0].channel, 12);
    EXPECT_EQ(host->calls[0].r8, 127.49999999999999);
    EXPECT_EQ(host->calls[1].channel, 13);
    EXPECT_EQ(host->calls[1].i2, 255);
    EXPECT_EQ(host->calls[2].channel, 14);
    EXPECT_EQ(host->calls[2].r8, 25.5);
    EXPECT_EQ(owner->link.Buffer().PendingChars(), 8);  // "1|2563|0" waits for its NUL

    server.Send(QByteArray("\0", 1));
    ASSERT_TRUE(WaitFor([&] { return host->calls.size() == 5; }));
    EXPECT_EQ(host->calls[3].r8, 0.0);
    EXPECT_EQ(host->calls[4].i2, 0);
    for (std::int32_t k = 1; k <= 3; ++k)
        EXPECT_EQ(owner->devices[k].LastSendVal, -1) << k;  // reports send and change nothing
}

// The report goes out before the server's reply to the ping, so once the ping is answered the
// report has been handled.
TEST_F(ValueFeedbackPart, HalfReadTableDropsReportsWhilePingRepliesStillCount) {
    owner->tableComplete = false;
    server.Send(QByteArray("1|2563|50\0", 10));
    EXPECT_TRUE(owner->link.PingServer());  // the reply arrives through the feedback
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(owner->link.Buffer().PendingChars(), 0);

    owner->tableComplete = true;
    server.Send(QByteArray("1|2563|50\0", 10));
    ASSERT_TRUE(WaitFor([&] { return host->calls.size() == 2; }));
}

TEST_F(ValueFeedbackPart, WithoutHelperReportsAreDroppedAndTheReplyToAPingIsSeen) {
    owner->helper = {};
    server.Send(QByteArray("1|2563|50\0", 10));
    EXPECT_TRUE(owner->link.PingServer());
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(owner->link.Buffer().PendingChars(), 0);
}

}  // namespace
