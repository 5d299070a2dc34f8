// The server link on its own, without a driver, against real servers on loopback: connect,
// log in and ping over one connection; the whole second a silent server costs; a refused
// port; arrivals framed for the receiver registered last, and a ping reply counting only for
// its link; a record that never spans two connections; a send after the server went away;
// a ping from host code inside an arrival.
#include <QElapsedTimer>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "link/ServerLink.h"
#include "link/TcpClientSocket.h"
#include "link/frmMain.h"
#include "model/PluginError.h"
#include "runtime/ComObject.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/WaitFor.h"

namespace {

// The waits last one second; allow for the clock's rounding to the millisecond.
constexpr qint64 kWholeWaitMs = 990;

QByteArray Bytes(const char* s, std::size_t n) {
    return QByteArray(s, static_cast<qsizetype>(n));
}
template <std::size_t N>
QByteArray Bytes(const char (&s)[N]) {
    return Bytes(s, N - 1);
}

// A receiver as a driver is one, with nothing but its link: it keeps the records of every
// arrival, in order, and notes ping replies on its link.
class LinkOwner final : public rt::ComObject<ArrivalReceiver> {
  public:
    explicit LinkOwner(frmMain& relay) : link(relay) {}
    void ProcessArrival(std::uint64_t connection, QStringView text) override {
        link.TextFromConnection(connection);
        ServerLink::Arrival arrival(link, text);
        IncomingRecord record;
        while (arrival.TakeRecord(&record)) {
            records.push_back(record);
            if (record.kind == IncomingRecord::Kind::PingReply)
                link.NotePingReply();
            if (onRecord)
                onRecord(record);
        }
    }

    ServerLink link;
    std::vector<IncomingRecord> records;
    std::function<void(const IncomingRecord&)> onRecord;  // host code run per record
};

std::vector<std::int32_t> ReportedValues(const LinkOwner& owner) {
    std::vector<std::int32_t> values;
    for (const IncomingRecord& r : owner.records) {
        if (r.kind == IncomingRecord::Kind::ValueReport)
            values.push_back(r.groupAddress * 1000 + r.value);
    }
    return values;
}

class ServerLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        owner = rt::MakeObject<LinkOwner>(relay);
        link().RegisterWithRelay(rt::ComPtr<ArrivalReceiver>(owner.Get()));
    }
    ServerLink& link() { return owner->link; }

    frmMain relay;  // the test's own socket, closed and gone with the test
    rt::ComPtr<LinkOwner> owner;
};

TEST_F(ServerLinkTest, ConnectLogInAndPingOverOneConnection) {
    TestServer server;
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(link().Connect(QStringLiteral("127.0.0.1"), server.Port()));
    EXPECT_EQ(link().State(), TcpClientSocket::sckConnected);
    EXPECT_TRUE(link().IsOpenOrConnected());
    link().LogIn(QStringLiteral("s3cret"));
    EXPECT_TRUE(link().PingServer());
    // Loosely: a connection and a reply that come at once end the waits at once.
    EXPECT_LT(elapsed.elapsed(), kWholeWaitMs / 2);
    EXPECT_TRUE(link().PingAnswered());
    EXPECT_TRUE(link().ConnectionStands());
    ASSERT_TRUE(WaitFor([&] { return server.Received().size() >= 12; }));
    EXPECT_EQ(server.Received(), Bytes("s3cret\0"
                                       "99||\0"));
    EXPECT_EQ(server.Connections(), 1);
    // The reply went through the relay to the receiver, as a record of its own.
    ASSERT_EQ(owner->records.size(), 1u);
    EXPECT_EQ(owner->records[0].kind, IncomingRecord::Kind::PingReply);

    link().Close();
    EXPECT_EQ(link().State(), TcpClientSocket::sckClosed);
    EXPECT_FALSE(link().ConnectionStands());
    link().Close();  // harmless when closed
}

TEST_F(ServerLinkTest, SilentServerCostsTheWholeSecondAndNoReply) {
    TestServer server{QByteArray()};
    ASSERT_TRUE(link().Connect(QStringLiteral("127.0.0.1"), server.Port()));
    link().NotePingReply();  // an earlier reply does not count for this ping
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(link().PingServer());
    EXPECT_GE(elapsed.elapsed(), kWholeWaitMs);
    EXPECT_FALSE(link().PingAnswered());
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() == 1; }));
    EXPECT_EQ(server.Records(), std::vector<QByteArray>{"99||"});
}

TEST_F(ServerLinkTest, RefusedPortFailsAtOnceAndNeverReachesTheEarlierServer) {
    TestServer earlier;
    ASSERT_TRUE(link().Connect(QStringLiteral("127.0.0.1"), earlier.Port()));
    for (const std::int32_t port : {0, 70000, -1}) {
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_FALSE(link().Connect(QStringLiteral("127.0.0.1"), port)) << port;
        EXPECT_LT(elapsed.elapsed(), kWholeWaitMs / 2) << port;
        EXPECT_NE(link().State(), TcpClientSocket::sckConnected) << port;
    }
    ProcessEventsFor(50);
    EXPECT_EQ(earlier.Connections(), 1);
}

TEST_F(ServerLinkTest, ServerDownFailsAfterTheWholeWait) {
    quint16 port = 0;
    {
        QTcpServer probe;  // a port that was free a moment ago and has no listener now
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(link().Connect(QStringLiteral("127.0.0.1"), port));
    EXPECT_GE(elapsed.elapsed(), kWholeWaitMs);
    EXPECT_FALSE(link().PingServer());  // nothing to ping on
}

// Two links share the one socket; what arrives goes to the receiver registered last, and a
// ping reply counts only for that receiver's link, whoever sent the ping.
TEST_F(ServerLinkTest, ArrivalsAndPingRepliesBelongToTheReceiverRegisteredLast) {
    TestServer server;
    ASSERT_TRUE(link().Connect(QStringLiteral("127.0.0.1"), server.Port()));
    auto second = rt::MakeObject<LinkOwner>(relay);
    second->link.RegisterWithRelay(rt::ComPtr<ArrivalReceiver>(second.Get()));
    EXPECT_EQ(relay.CurrentParent().Get(), static_cast<ArrivalReceiver*>(second.Get()));
    EXPECT_EQ(second->link.State(), TcpClientSocket::sckConnected);  // the same connection

    server.Send(Bytes("1|2563|50\0"));
    ASSERT_TRUE(WaitFor([&] { return !second->records.empty(); }));
    EXPECT_EQ(ReportedValues(*second.Get()), std::vector<std::int32_t>{2563050});
    EXPECT_TRUE(owner->records.empty());

    // The first link's ping is answered, but the reply reaches the second link.
    EXPECT_FALSE(link().PingServer());
    EXPECT_TRUE(second->link.PingAnswered());
    EXPECT_TRUE(second->link.PingServer());
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(ServerLinkTest, RecordIsCompletedAcrossArrivalsButNeverAcrossConnections) {
    TestServer first;
    ASSERT_TRUE(link().Connect(QStringLiteral("127.0.0.1"), first.Port()));
    first.Send(Bytes("2|2563|5"));
    ASSERT_TRUE(WaitFor([&] { return link().Buffer().PendingChars() == 8; }));
    first.Send(
        Bytes("0\0"
              "1|25"));
    ASSERT_TRUE(WaitFor([&] { return link().Buffer().PendingChars() == 4; }));
    EXPECT_EQ(ReportedValues(*owner.Get()), std::vector<std::int32_t>{2563050});

    // The connection ends with "1|25" unfinished; the next one's first bytes start afresh.
    TestServer second;
    second.greeting = Bytes("63|10\0");
    ASSERT_TRUE(link().Connect(QStringLiteral("127.0.0.1"), second.Port()));
    ASSERT_TRUE(WaitFor([&] { return owner->records.size() == 2; }));
    EXPECT_EQ(owner->records[1].kind, IncomingRecord::Kind::Ignored);  // "63|10" alone
    EXPECT_EQ(ReportedValues(*owner.Get()), std::vector<std::int32_t>{2563050});
    EXPECT_EQ(link().Buffer().PendingChars(), 0);
}

// The server closes the connection while the host handles no event: the first telegram of the
// next burst is refused (nothing counts as sent), and the connection counts as gone from then
// on, until it is made anew.
TEST_F(ServerLinkTest, SendAfterTheServerWentAwayIsRefusedAndTheConnectionCountsAsGone) {
    TestServer server;
    ASSERT_TRUE(link().Connect(QStringLiteral("127.0.0.1"), server.Port()));
    ASSERT_TRUE(WaitFor([&] { return server.ClientConnected(); }));
    {
        ServerLink::Burst burst(link());
        burst.Send(std::string_view("1|2563|100\0", 11), nullptr);
        burst.Send(std::string_view("1|2564|1\0", 9), nullptr);
    }
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() == 2; }));
    EXPECT_EQ(server.Records(), (std::vector<QByteArray>{"1|2563|100", "1|2564|1"}));

    const int fd = FindLoopbackSocket(server.ClientPort(), server.Port());
    ASSERT_GE(fd, 0);
    server.DropClient();
    ASSERT_TRUE(SpinUntilPeerGone(fd));
    EXPECT_EQ(link().State(), TcpClientSocket::sckConnected);  // no event told of it yet

    ServerLink::Burst burst(link());
    try {
        burst.Send(std::string_view("1|2563|0\0", 9), nullptr);
        ADD_FAILURE() << "a send to a server that closed the connection succeeded";
    } catch (const PluginError& e) {
        EXPECT_EQ(e.number, 10053);
    }
    EXPECT_NE(link().State(), TcpClientSocket::sckConnected);
    EXPECT_FALSE(link().ConnectionStands());
    try {
        link().LogIn(QString());
        ADD_FAILURE() << "a login on a connection that is gone succeeded";
    } catch (const PluginError& e) {
        EXPECT_EQ(e.number, 40006);
    }

    ASSERT_TRUE(link().Connect(QStringLiteral("127.0.0.1"), server.Port()));
    EXPECT_TRUE(link().ConnectionStands());
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(ServerLinkTest, PingFromHostCodeInsideAnArrivalSeesItsReply) {
    TestServer server;
    ASSERT_TRUE(link().Connect(QStringLiteral("127.0.0.1"), server.Port()));
    int nested = -1;
    owner->onRecord = [&](const IncomingRecord& record) {
        if (record.kind == IncomingRecord::Kind::ValueReport && nested == -1)
            nested = link().PingServer() ? 1 : 0;
    };
    server.Send(Bytes("1|2563|50\0"));
    ASSERT_TRUE(WaitFor([&] { return nested != -1; }));
    EXPECT_EQ(nested, 1);
    EXPECT_TRUE(link().PingAnswered());
}

}  // namespace
