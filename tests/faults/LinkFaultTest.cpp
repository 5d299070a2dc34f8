// The driver's link over real loopback connections with a hostile or awkward server: a
// flood of text without a NUL, and records that arrive one byte at a time (also inside
// Enable's wait). The driver is the real one, built in-process so the tests can watch its
// receive buffer after every arrival.
#include <malloc.h>
#include <QObject>
#include <algorithm>

#include <gtest/gtest.h>

#include "link/ReceiveBuffer.h"
#include "link/TcpClientSocket.h"
#include "link/frmMain.h"
#include "tests/faults/FaultServer.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/WaitFor.h"

namespace {

// The documented bounds: the socket holds at most 64 KiB of received bytes, and a record
// may be at most 65,536 characters long.
constexpr qint64 kDocumentedReadBuffer = 64 * 1024;
constexpr qsizetype kDocumentedLongestRecord = 65'536;

QByteArray Bytes(const char* s, std::size_t n) {
    return QByteArray(s, static_cast<qsizetype>(n));
}
template <std::size_t N>
QByteArray Bytes(const char (&s)[N]) {
    return Bytes(s, N - 1);
}

std::vector<double> Levels(const RecordingHelper& helper) {
    std::vector<double> levels;
    for (const HelperCall& call : helper.calls)
        levels.push_back(call.levelType == rt::VarType::R8 ? call.r8 : call.i2);
    return levels;
}

class LinkFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        helper = rt::MakeObject<RecordingHelper>();
        driver = MakeDriver(relay, {{2563, typeDimmer, 12}, {2564, typeSwitch, 13}}, server.Port(),
                            helper, clock);
    }
    TcpClientSocket& Socket() { return relay.wskArtSend; }

    frmMain relay;  // the test's own socket, closed and gone with the test
    MessageBoxWatcher boxes{&relay};
    ManualClock clock;
    FaultServer server;
    rt::ComPtr<RecordingHelper> helper;
    rt::ComPtr<clsOutputDriver> driver;
    QObject watch;  // owns the test's own connections to the socket
};

TEST_F(LinkFaultTest, FloodWithoutNulStaysWithinTheBoundAndLaterRecordsStillWork) {
    ASSERT_TRUE(driver->Enable());
    const std::size_t heapBefore = mallinfo2().uordblks;

    // After every arrival the relay has handled: what the driver holds, and what is left
    // unfetched in the socket.
    qsizetype mostPending = 0;
    qint64 mostUnfetched = 0;
    qint64 mostHeld = 0;  // bytes the socket held when it told of an arrival
    int arrivals = 0;
    QObject::connect(&Socket(), &TcpClientSocket::DataArrival, &watch, [&](qint64 held) {
        ++arrivals;
        mostHeld = std::max(mostHeld, held);
        mostPending = std::max(mostPending, driver->Link().Buffer().PendingChars());
        mostUnfetched = std::max(mostUnfetched, Socket().BytesReceived());
    });

    constexpr qsizetype kFlood = 8 << 20;
    server.Send(Bytes("1|2563|10\0"));
    server.Send(QByteArray(kFlood, 'x'));
    server.Send(
        Bytes("\0"
              "1|2563|50\0"
              "99||\0"));
    driver->Link().ForgetPingReply();
    ASSERT_TRUE(WaitFor([&] { return driver->Link().PingAnswered(); }, 60000));

    EXPECT_GT(arrivals, 1);
    // The socket never holds more than its read buffer; the rest waits in the system.
    EXPECT_LE(mostHeld, kDocumentedReadBuffer);
    EXPECT_LE(mostPending, kDocumentedLongestRecord);
    EXPECT_EQ(mostUnfetched, 0);
    // The oversized record is dropped whole; the records around it are handled.
    EXPECT_EQ(Levels(*helper.Get()), (std::vector<double>{25.5, 127.49999999999999}));
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), 0);
    EXPECT_FALSE(driver->Link().Buffer().Resynchronising());
    // Nothing of the flood is kept once it has passed (its text would be 16 MB).
    const std::size_t heapAfter = mallinfo2().uordblks;
    EXPECT_LT(heapAfter, heapBefore + kFlood / 4) << heapBefore << " -> " << heapAfter;

    // The host carries on over the same connection.
    server.ClearReceived();
    EXPECT_TRUE(driver->SetChannel(12, 255));
    ASSERT_TRUE(WaitFor([&] { return !server.Records().empty(); }));
    EXPECT_EQ(server.Records(), std::vector<QByteArray>{"1|2563|100"});
    EXPECT_TRUE(driver->Enable());
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_TRUE(boxes.shown.empty());
}

// Sends the bytes one at a time: each byte only after the driver has handled the one before,
// so every byte is an arrival of its own.
class Drip {
  public:
    Drip(FaultServer& server, TcpClientSocket& socket, QObject& watch) : server_(server) {
        QObject::connect(&socket, &TcpClientSocket::DataArrival, &watch, [this](qint64 bytes) {
            ++arrivals;
            if (bytes != 1)
                ++largerArrivals;
            if (onArrival)
                onArrival();
            SendNext();
        });
    }
    void Start(QByteArray bytes) {
        bytes_ = std::move(bytes);
        next_ = 0;
        SendNext();
    }
    bool Done() const { return next_ == bytes_.size(); }
    // Bytes sent since the last NUL.
    qsizetype Unfinished() const { return next_ - (bytes_.lastIndexOf('\0', next_ - 1) + 1); }

    int arrivals = 0;
    int largerArrivals = 0;
    std::function<void()> onArrival;  // after the relay has handled the arrival

  private:
    void SendNext() {
        if (next_ < bytes_.size())
            server_.Send(bytes_.mid(next_++, 1));
    }

    FaultServer& server_;
    QByteArray bytes_;
    qsizetype next_ = 0;
};

TEST_F(LinkFaultTest, RecordsArrivingOneByteAtATimeAlsoInsideEnablesWait) {
    Drip drip(server, Socket(), watch);
    // The unfinished record waits in the buffer, byte by byte, and nothing is dispatched early.
    int heldWrong = 0;
    drip.onArrival = [&] {
        if (driver->Link().Buffer().PendingChars() != drip.Unfinished())
            ++heldWrong;
    };

    // The reply to Enable's ping: a value report (with a line break) and the ping reply.
    const QByteArray reply = Bytes(
        "1|2563|50\r\n\0"
        "99||\0");
    server.onPing = [&] { drip.Start(reply); };
    ASSERT_TRUE(driver->Enable());
    EXPECT_TRUE(drip.Done());
    EXPECT_EQ(drip.arrivals, reply.size());
    EXPECT_EQ(drip.largerArrivals, 0);
    EXPECT_EQ(Levels(*helper.Get()),
              std::vector<double>{127.49999999999999});  // before Enable returned
    EXPECT_TRUE(boxes.shown.empty());

    // And outside any wait: reports for both devices, dropped records between them.
    const QByteArray reports = Bytes(
        "2|2564|1\0"
        "\0"
        "1|2563|x\0"
        "1|2563|100\0");
    drip.Start(reports);
    ASSERT_TRUE(WaitFor([&] { return drip.Done() && helper->calls.size() == 3; }));
    EXPECT_EQ(drip.arrivals, reply.size() + reports.size());
    EXPECT_EQ(drip.largerArrivals, 0);
    EXPECT_EQ(heldWrong, 0);
    EXPECT_EQ(Levels(*helper.Get()),
              (std::vector<double>{127.49999999999999, 255, 254.99999999999997}));
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), 0);
}

}  // namespace

namespace {

// Telegrams that wait in the socket because the server stopped reading, thrown away when
// the connection ends: their devices forget the value, so the same level is sent again.
// A device whose telegram left before keeps it and is not sent again.
enum class End { Disable, ServerResets, ServerCloses };
void PrintTo(End end, std::ostream* os) {
    *os << (end == End::Disable ? "Disable" : end == End::ServerResets ? "reset" : "close");
}

class UnsentTelegramsAtTheConnectionsEnd : public LinkFaultTest,
                                           public ::testing::WithParamInterface<End> {};

TEST_P(UnsentTelegramsAtTheConnectionsEnd, LeaveAfterTheNextEnable) {
    ASSERT_TRUE(driver->Enable());
    ASSERT_TRUE(driver->SetChannel(13, 255));  // the switch: this telegram leaves
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() == 3; }));
    EXPECT_EQ(server.Records().back(), QByteArray("1|2564|1"));

    server.StopReading();
    const int pluginEnd = server.ClientEndHere();
    ASSERT_GE(pluginEnd, 0);
    ASSERT_GT(FillUntilNoRoom(pluginEnd), 0);
    ASSERT_TRUE(driver->SetChannel(12, 255));  // the dimmer: the system has no room for it
    EXPECT_EQ(Socket().BytesUnsent(), 11);
    EXPECT_EQ(driver->Devices()[1].LastSendVal, 100);  // handed over, so counted for now

    switch (GetParam()) {
        case End::Disable:
            EXPECT_TRUE(driver->Disable());
            break;
        case End::ServerResets:
            server.Reset();
            ASSERT_TRUE(WaitFor([&] { return Socket().State() != TcpClientSocket::sckConnected; }));
            EXPECT_TRUE(driver->Disable());
            break;
        case End::ServerCloses:
            server.Close();
            ASSERT_TRUE(WaitFor([&] { return Socket().State() != TcpClientSocket::sckConnected; }));
            EXPECT_TRUE(driver->Disable());
            break;
    }
    EXPECT_EQ(driver->Devices()[1].LastSendVal, 100);  // accepted: it still goes out
    EXPECT_EQ(driver->Devices()[2].LastSendVal, 1);

    server.ClearReceived();
    ASSERT_TRUE(driver->Enable());  // a new connection, read as usual
    EXPECT_EQ(server.Connections(), 2);
    // After the login and the ping the thrown-away level leaves by itself, once.
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 3; }));
    EXPECT_EQ(server.Records().size(), 3u);
    EXPECT_EQ(server.Records().back(), QByteArray("1|2563|100"));
    server.ClearReceived();
    EXPECT_TRUE(driver->SetChannel(13, 255));  // left before: still filtered
    EXPECT_TRUE(driver->SetChannel(12, 255));  // left now: filtered as well
    EXPECT_TRUE(driver->SetChannel(12, 0));
    ASSERT_TRUE(WaitFor([&] { return !server.Records().empty(); }));
    ProcessEventsFor(20);
    EXPECT_EQ(server.Records(), std::vector<QByteArray>{"1|2563|0"});
    EXPECT_TRUE(boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, UnsentTelegramsAtTheConnectionsEnd,
                         ::testing::Values(End::Disable, End::ServerResets, End::ServerCloses),
                         [](const auto& info) {
                             switch (info.param) {
                                 case End::Disable:
                                     return "Disable";
                                 case End::ServerResets:
                                     return "ServerResets";
                                 case End::ServerCloses:
                                     return "ServerCloses";
                             }
                             return "";
                         });

// The table is replaced while a telegram waits unsent (the dialog's OK, here with the devices
// in another order): the level thrown away at the connection's end is for the device the new
// table has at that address and type, and leaves after the next Enable, once.
TEST_F(LinkFaultTest, TableReplacedWhileATelegramWaitsSendsItForTheNewTablesDevice) {
    ASSERT_TRUE(driver->Enable());
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() == 2; }));
    server.StopReading();
    ASSERT_GT(FillUntilNoRoom(server.ClientEndHere()), 0);
    ASSERT_TRUE(driver->SetChannel(12, 255));  // the dimmer in slot 1
    ASSERT_EQ(Socket().BytesUnsent(), 11);

    DeviceTable edited(2);
    edited.Edit(1) = driver->Devices()[2];  // the switch first
    edited.Edit(2) = driver->Devices()[1];  // the dimmer
    edited.SetLastSendVal(1, -1);
    edited.SetLastSendVal(2, -1);
    driver->ApplyConfiguration(driver->Settings(), edited);
    EXPECT_TRUE(driver->Disable());

    server.ClearReceived();
    ASSERT_TRUE(driver->Enable());
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 3; }));  // login, ping, level
    EXPECT_EQ(server.Records().back(), QByteArray("1|2563|100"));
    EXPECT_EQ(driver->Devices()[2].LastSendVal, 100);
    EXPECT_EQ(driver->Devices()[1].LastSendVal, -1);
    server.ClearReceived();
    EXPECT_TRUE(driver->SetChannel(12, 255));  // no news for the dimmer
    EXPECT_TRUE(driver->SetChannel(13, 255));
    ASSERT_TRUE(WaitFor([&] { return !server.Records().empty(); }));
    ProcessEventsFor(20);
    EXPECT_EQ(server.Records(), std::vector<QByteArray>{"1|2564|1"});
}

}  // namespace
