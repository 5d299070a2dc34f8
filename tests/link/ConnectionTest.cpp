// The connection over real loopback TCP: Enable against servers that answer, stay silent,
// are down or answer "99" alone; the bytes on the wire; channel output and its LastSendVal
// filter across Disable/Enable; a dropped connection; two drivers on the one socket.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "link/TcpClientSocket.h"
#include "link/frmMain.h"
#include "model/PluginError.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

// Enable's waits last one second; allow for the clock's rounding to the millisecond.
constexpr qint64 kWholeWaitMs = 990;
// The most that may wait unsent in the socket (a server that stops reading), as documented.
constexpr qint64 kDocumentedMostUnsent = 1024 * 1024;

const QString kPingFailure = QStringLiteral(
    "The server '127.0.0.1' did not respond to the ping command!\r\n"
    "Please check the server and port settings.");
const QString kConnectFailure = QStringLiteral(
    "Could not connect to server '127.0.0.1'!\r\nPlease check the server and port settings.");

QByteArray Bytes(const char* s, std::size_t n) {
    return QByteArray(s, static_cast<qsizetype>(n));
}
template <std::size_t N>
QByteArray Bytes(const char (&s)[N]) {
    return Bytes(s, N - 1);
}

class ConnectionTest : public ::testing::Test {
  protected:
    rt::ComPtr<clsOutputDriver> Make(const std::vector<DeviceSpec>& devices, quint16 port,
                                     rt::ComPtr<RecordingHelper> helper = {}) {
        return MakeDriver(relay, devices, port, std::move(helper), clock);
    }
    int SocketState() const { return relay.wskArtSend.State(); }

    frmMain relay;  // the test's own socket, closed and gone with the test
    MessageBoxWatcher boxes{&relay};
    ManualClock clock;
};

TEST_F(ConnectionTest, EnableSendsLoginAndPingAndSucceedsOnTheReply) {
    TestServer server;
    auto driver = Make({}, server.Port());
    EditSettings(*driver.Get(), [](PluginSettings& s) { s.Password = QStringLiteral("s3cret"); });
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(driver->Enable());
    // Loosely: a reply that comes at once ends the wait at once, far from its one second.
    EXPECT_LT(elapsed.elapsed(), kWholeWaitMs / 2);
    EXPECT_TRUE(driver->Enabled());
    EXPECT_TRUE(driver->Link().PingAnswered());
    EXPECT_EQ(driver->EnabledAt(), clock.now);
    EXPECT_EQ(SocketState(), TcpClientSocket::sckConnected);
    EXPECT_TRUE(boxes.shown.empty());
    ASSERT_TRUE(WaitFor([&] { return server.Received().size() >= 12; }));
    EXPECT_EQ(server.Received(), Bytes("s3cret\0"
                                       "\x39\x39\x7C\x7C\x00"));
}

TEST_F(ConnectionTest, LoginBytesInTheLocalesCharacterSet) {
    struct Case {
        QString password;
        QByteArray login;
    };
    for (const Case& c :
         {Case{QString(), Bytes("\0")},
          Case{QString::fromUtf8("p\xC3\xA4ssw\xC3\xB6rt"), Bytes("p\xC3\xA4ssw\xC3\xB6rt\0")}}) {
        TestServer server;
        auto driver = Make({}, server.Port());
        EditSettings(*driver.Get(), [&](PluginSettings& s) { s.Password = c.password; });
        EXPECT_TRUE(driver->Enable());
        ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 2; }));
        EXPECT_EQ(server.Received(), c.login + Bytes("99||\0"));
        EXPECT_TRUE(driver->Disable());
    }
}

TEST_F(ConnectionTest, SilentServerFailsWithThePingMessageAndTheSocketClosedAfterIt) {
    TestServer server{QByteArray()};
    auto driver = Make({}, server.Port());
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(driver->Enable());
    EXPECT_GE(elapsed.elapsed(), kWholeWaitMs);  // the whole wait for the reply
    EXPECT_FALSE(driver->Enabled());
    ASSERT_EQ(boxes.shown.size(), 1u);
    const auto& box = boxes.shown[0];
    EXPECT_EQ(box.caption, QStringLiteral("Varnell Output Plugin"));
    EXPECT_EQ(box.text, kPingFailure);
    EXPECT_EQ(box.textFormat, Qt::PlainText);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, 1);
    EXPECT_TRUE(box.okButton);
    EXPECT_TRUE(box.modal);
    EXPECT_EQ(box.socketStateAtShow, TcpClientSocket::sckConnected);  // closed only after OK
    EXPECT_EQ(SocketState(), TcpClientSocket::sckClosed);
    EXPECT_EQ(server.Records(), (std::vector<QByteArray>{"", "99||"}));
}

TEST_F(ConnectionTest, BareNinetyNineIsNoPingReply) {
    TestServer server{Bytes("99\0")};
    auto driver = Make({}, server.Port());
    EXPECT_FALSE(driver->Enable());
    EXPECT_FALSE(driver->Link().PingAnswered());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, kPingFailure);
}

TEST_F(ConnectionTest, ServerDownFailsWithTheConnectionMessage) {
    quint16 port = 0;
    {
        QTcpServer probe;  // a port that was free a moment ago and has no listener now
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    // Enabled first (a failed Enable leaves it False whatever it was); then the server goes
    // away, and the next Enable connects anew, to a port nobody listens on.
    TestServer server;
    auto driver = Make({}, server.Port());
    ASSERT_TRUE(driver->Enable());
    server.DropClient();
    ASSERT_TRUE(WaitFor([&] { return SocketState() != TcpClientSocket::sckConnected; }));
    EditSettings(*driver.Get(), [&](PluginSettings& s) { s.Port = port; });
    ASSERT_TRUE(driver->Enabled());
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(driver->Enable());
    EXPECT_GE(elapsed.elapsed(), kWholeWaitMs);  // a refusal is reported after the whole wait
    EXPECT_FALSE(driver->Enabled());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("Varnell Output Plugin"));
    EXPECT_EQ(boxes.shown[0].text, kConnectFailure);
    EXPECT_EQ(boxes.shown[0].textFormat, Qt::PlainText);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
    EXPECT_NE(SocketState(), TcpClientSocket::sckConnected);
}

TEST_F(ConnectionTest, EnableWhileConnectedLogsInAgainOnTheSameConnection) {
    TestServer server;
    auto driver = Make({}, server.Port());
    EditSettings(*driver.Get(), [](PluginSettings& s) { s.DelayedStart = true; });
    ASSERT_TRUE(driver->Enable());
    const auto first = driver->EnabledAt();
    clock.Advance(10s);
    ASSERT_TRUE(driver->Enable());
    EXPECT_EQ(driver->EnabledAt(), first + 10s);  // the delayed-start window starts anew
    EXPECT_EQ(server.Connections(), 1);
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 4; }));
    EXPECT_EQ(server.Records(), (std::vector<QByteArray>{"", "99||", "", "99||"}));
}

TEST_F(ConnectionTest, ValueReportsWithThePingReplyReachTheHostBeforeEnableReturns) {
    TestServer server{
        Bytes("1|2563|50\0"
              "99||\0"
              "2|2563|10\0")};
    auto helper = rt::MakeObject<RecordingHelper>();
    auto driver = Make({{2563, typeDimmer, 12}}, server.Port(), helper);
    ASSERT_TRUE(driver->Enable());
    ASSERT_EQ(helper->calls.size(), 2u);
    EXPECT_EQ(helper->calls[0].r8, 127.49999999999999);
    EXPECT_EQ(helper->calls[1].r8, 25.5);
}

TEST_F(ConnectionTest, PingServerSendsNothingWhenNotConnected) {
    TestServer server;
    auto driver = Make({}, server.Port());
    // Never connected: no ping is attempted, so the flag is not cleared and nothing fails.
    driver->Link().NotePingReply();
    EXPECT_FALSE(driver->Link().PingServer());
    EXPECT_TRUE(driver->Link().PingAnswered());
    EXPECT_EQ(server.Connections(), 0);

    // Connected once, then dropped by the server: the same, where a send would fail.
    ASSERT_TRUE(driver->Enable());
    server.DropClient();
    ASSERT_TRUE(WaitFor([&] { return SocketState() != TcpClientSocket::sckConnected; }));
    driver->Link().NotePingReply();
    EXPECT_FALSE(driver->Link().PingServer());
    EXPECT_TRUE(driver->Link().PingAnswered());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ConnectionTest, ServerNameInTheMessageIsPlainText) {
    // A name that markup would render as bold "host" without its brackets, and no server.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    auto driver = Make({}, port);
    EditSettings(*driver.Get(),
                 [](PluginSettings& s) { s.Server = QStringLiteral("<b>host</b>"); });
    EXPECT_FALSE(driver->Enable());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Could not connect to server '<b>host</b>'!\r\n"
                                                  "Please check the server and port settings."));
    EXPECT_EQ(boxes.shown[0].textFormat, Qt::PlainText);
}

TEST_F(ConnectionTest, EveryConnectionSendsWithoutDelay) {
    TestServer server;
    auto driver = Make({}, server.Port());
    for (int connection = 1; connection <= 2; ++connection) {
        ASSERT_TRUE(driver->Enable());
        ASSERT_TRUE(WaitFor([&] { return server.ClientConnected(); }));
        const int fd = FindLoopbackSocket(server.ClientPort(), server.Port());
        ASSERT_GE(fd, 0);
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        EXPECT_NE(noDelay, 0) << "connection " << connection;
        EXPECT_TRUE(driver->Disable());
    }
    EXPECT_EQ(server.Connections(), 2);
}

// A dimmer at 1/2/3 and a switch at 1/2/4 on channel 12, as in the plug-in's main path.
class ChannelOutputTest : public ConnectionTest {
  protected:
    void SetUp() override {
        driver = Make({{2563, typeDimmer, 12},
                       {2564, typeSwitch, 12},
                       {2565, 7, 12},
                       {2566, typeDimmer, 1024},
                       {2563, typeDimmer, 30}},
                      server.Port());
        ASSERT_TRUE(driver->Enable());
        ASSERT_TRUE(WaitFor([&] { return server.Records().size() == 2; }));
        server.ClearReceived();
    }
    // The telegrams received after everything sent so far has arrived.
    std::vector<QByteArray> Telegrams(std::size_t expected) {
        return RecordsOnceArrived(server, driver->Link(), expected);
    }

    TestServer server;
    rt::ComPtr<clsOutputDriver> driver;
};

TEST_F(ChannelOutputTest, OneTelegramPerDeviceInTableOrderThenFiltered) {
    EXPECT_TRUE(driver->SetChannel(12, 255));
    EXPECT_EQ(Telegrams(2), (std::vector<QByteArray>{"1|2563|100", "1|2564|1"}));
    EXPECT_EQ(server.Received(), Bytes("\x31\x7C\x32\x35\x36\x33\x7C\x31\x30\x30\x00"
                                       "1|2564|1\0"));
    EXPECT_EQ(driver->Devices()[1].LastSendVal, 100);
    EXPECT_EQ(driver->Devices()[2].LastSendVal, 1);
    EXPECT_EQ(driver->Devices()[3].LastSendVal, -1);  // other types are skipped

    server.ClearReceived();
    EXPECT_TRUE(driver->SetChannel(12, 255));
    EXPECT_TRUE(driver->SetChannel(12, 127));  // dimmer 50, switch 0
    EXPECT_TRUE(driver->SetChannel(12, 128));  // dimmer still 50: filtered; switch 1
    EXPECT_EQ(Telegrams(3), (std::vector<QByteArray>{"1|2563|50", "1|2564|0", "1|2564|1"}));
}

TEST_F(ChannelOutputTest, ChannelLimitsAndUnusualLevels) {
    EXPECT_FALSE(driver->SetChannel(1025, 255));
    EXPECT_TRUE(driver->SetChannel(1024, 300));
    EXPECT_TRUE(driver->SetChannel(30, -10));
    EXPECT_TRUE(driver->SetChannel(99, 255));  // no device on the channel
    EXPECT_EQ(Telegrams(2), (std::vector<QByteArray>{"1|2566|118", "1|2563|-4"}));
}

TEST_F(ChannelOutputTest, NotEnabledSendsNothingAndAnswersTrue) {
    // A driver that was never enabled, on the connection the other one made.
    auto idle = Make({{2563, typeDimmer, 12}, {2564, typeSwitch, 12}}, server.Port());
    ASSERT_EQ(SocketState(), TcpClientSocket::sckConnected);
    EXPECT_FALSE(idle->Enabled());
    EXPECT_TRUE(idle->SetChannel(12, 255));
    EXPECT_TRUE(Telegrams(0).empty());
    EXPECT_EQ(idle->Devices()[1].LastSendVal, -1);
}

TEST_F(ChannelOutputTest, DelayedStartWindowOfFiveSeconds) {
    EditSettings(*driver.Get(), [](PluginSettings& s) { s.DelayedStart = true; });
    ASSERT_TRUE(driver->Enable());  // EnabledAt := now
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() == 2; }));
    server.ClearReceived();
    EXPECT_FALSE(driver->SetChannel(12, 255));
    clock.Advance(4900ms);
    EXPECT_FALSE(driver->SetChannel(12, 255));
    EXPECT_EQ(driver->Devices()[1].LastSendVal, -1);
    clock.Advance(100ms);
    EXPECT_TRUE(driver->SetChannel(12, 255));
    EXPECT_EQ(Telegrams(2).size(), 2u);
}

TEST_F(ChannelOutputTest, LastSendValFilterHoldsAcrossDisableAndEnable) {
    EXPECT_TRUE(driver->SetChannel(12, 255));
    ASSERT_EQ(Telegrams(2).size(), 2u);
    EXPECT_TRUE(driver->Disable());
    ASSERT_TRUE(driver->Enable());  // a new connection, login and ping again
    EXPECT_EQ(server.Connections(), 2);
    server.ClearReceived();
    EXPECT_TRUE(driver->SetChannel(12, 254));  // same values: nothing goes out
    EXPECT_TRUE(Telegrams(0).empty());
    EXPECT_TRUE(driver->SetChannel(12, 0));
    EXPECT_EQ(Telegrams(2), (std::vector<QByteArray>{"1|2563|0", "1|2564|0"}));
}

TEST_F(ChannelOutputTest, DroppedConnectionFailsTheCallUntilDisableAndEnable) {
    server.DropClient();
    ASSERT_TRUE(WaitFor([&] { return SocketState() != TcpClientSocket::sckConnected; }));
    try {
        driver->SetChannel(12, 255);
        ADD_FAILURE() << "SetChannel on a dropped connection succeeded";
    } catch (const PluginError& e) {
        EXPECT_EQ(e.number, 40006);
        EXPECT_EQ(e.description, QStringLiteral("Wrong protocol or connection state for the "
                                                "requested transaction or request"));
    }
    EXPECT_EQ(driver->Devices()[1].LastSendVal, -1);  // kept: the send failed
    EXPECT_TRUE(driver->Enabled());
    EXPECT_TRUE(driver->SetChannel(99, 255));  // nothing to send: no error

    EXPECT_TRUE(driver->Disable());
    ASSERT_TRUE(driver->Enable());
    server.ClearReceived();
    EXPECT_TRUE(driver->SetChannel(12, 255));
    EXPECT_EQ(Telegrams(2), (std::vector<QByteArray>{"1|2563|100", "1|2564|1"}));
}

TEST_F(ConnectionTest, TwoDriversShareTheSocketAndArrivalsGoToTheLastRegistered) {
    TestServer server;
    auto firstHelper = rt::MakeObject<RecordingHelper>();
    auto secondHelper = rt::MakeObject<RecordingHelper>();
    auto first = Make({{2563, typeDimmer, 12}}, server.Port(), firstHelper);
    ASSERT_TRUE(first->Enable());
    // The second driver's Init (the driver core's own, on an empty settings store) takes
    // over the relay; its table and port are configured afterwards.
    auto second = rt::MakeObject<clsOutputDriver>(clock, relay);
    second->Init(QStringLiteral("Lumetra"), QStringLiteral("Varnell.out.so"),
                 rt::ComPtr<rt::IDispatch>(secondHelper.Get()));
    EXPECT_EQ(relay.CurrentParent().Get(), static_cast<ArrivalReceiver*>(second.Get()));
    PluginSettings settings;
    settings.Server = QStringLiteral("127.0.0.1");
    settings.Port = server.Port();
    settings.DelayedStart = false;
    DeviceTable table(2);
    table.Edit(1) = VarnellDevice{QStringLiteral("s"), 2563, typeSwitch, 40, -1};
    table.Edit(2) = VarnellDevice{QStringLiteral("d"), 2570, typeDimmer, 41, -1};
    second->ApplyConfiguration(settings, table);
    ASSERT_TRUE(second->Enable());  // finds the connection standing
    EXPECT_EQ(server.Connections(), 1);

    server.Send(Bytes("1|2563|100\0"));
    ASSERT_TRUE(WaitFor([&] { return !secondHelper->calls.empty(); }));
    ProcessEventsFor(20);
    EXPECT_TRUE(firstHelper->calls.empty());
    EXPECT_EQ(secondHelper->calls[0].channel, 40);

    server.ClearReceived();
    EXPECT_TRUE(first->SetChannel(12, 255));
    EXPECT_TRUE(second->SetChannel(41, 255));
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() == 2; }));
    EXPECT_EQ(server.Records(), (std::vector<QByteArray>{"1|2563|100", "1|2570|100"}));
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(ConnectionTest, ArrivalsWithoutRegisteredDriverAreDropped) {
    TestServer server;
    auto driver = Make({{2563, typeDimmer, 12}}, server.Port(), rt::MakeObject<RecordingHelper>());
    ASSERT_TRUE(driver->Enable());
    relay.SetParent({});
    server.Send(Bytes("1|25"));
    ProcessEventsFor(100);
    EXPECT_EQ(relay.wskArtSend.BytesReceived(), 0);        // fetched
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), 0);  // and dropped
}

// A server replies to the ping, sends the start of a record and goes away. The next
// connection's first bytes never complete that record: joined, the reply "99||" would be
// swallowed as "1|2563|599||" (no ping seen, a false message box) and the lamp fed 255.
struct NextConnection {
    const char* name;
    QByteArray greeting;  // what the next connection begins with, before the ping reply
};

void PrintTo(const NextConnection& c, std::ostream* os) {
    *os << c.name;
}

class UnfinishedRecordOfADroppedConnection : public ConnectionTest,
                                             public ::testing::WithParamInterface<NextConnection> {
};

TEST_P(UnfinishedRecordOfADroppedConnection, IsNeverJoinedToTheNextConnection) {
    TestServer first{
        Bytes("99||\0"
              "1|2563|5")};
    auto helper = rt::MakeObject<RecordingHelper>();
    auto driver = Make({{2563, typeDimmer, 12}}, first.Port(), helper);
    ASSERT_TRUE(driver->Enable());
    // Held, waiting for its NUL.
    ASSERT_TRUE(WaitFor([&] { return driver->Link().Buffer().PendingChars() == 8; }));
    first.DropClient();
    ASSERT_TRUE(WaitFor([&] { return SocketState() != TcpClientSocket::sckConnected; }));

    TestServer second;
    second.greeting = GetParam().greeting;
    EditSettings(*driver.Get(), [&](PluginSettings& s) { s.Port = second.Port(); });
    EXPECT_TRUE(driver->Enable());
    EXPECT_TRUE(driver->Link().PingAnswered());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(helper->calls.empty());
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), 0);

    // Records of the new connection are framed as usual.
    second.Send(Bytes("1|2563|50\0"));
    ASSERT_TRUE(WaitFor([&] { return !helper->calls.empty(); }));
    ASSERT_EQ(helper->calls.size(), 1u);
    EXPECT_EQ(helper->calls[0].r8, 127.49999999999999);
}

INSTANTIATE_TEST_SUITE_P(Greetings, UnfinishedRecordOfADroppedConnection,
                         ::testing::Values(NextConnection{"PingReplyFirst", QByteArray()},
                                           NextConnection{"DigitAndNul", Bytes("0\0")},
                                           NextConnection{"RestOfAReport", Bytes("|50\0")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, CharacterSplitAcrossArrivalsIsDecodedWhole) {
    TestServer server;
    TcpClientSocket socket;
    socket.SetRemoteHost(QStringLiteral("127.0.0.1"));
    socket.SetRemotePort(server.Port());
    socket.Connect();
    ASSERT_TRUE(WaitFor([&] { return socket.State() == TcpClientSocket::sckConnected; }));
    ASSERT_TRUE(WaitFor([&] { return server.ClientConnected(); }));
    QString text;
    server.Send(Bytes("99|\xC3"));
    ASSERT_TRUE(WaitFor([&] { return socket.BytesReceived() == 4; }));
    text += socket.GetData();
    EXPECT_EQ(text, QStringLiteral("99|"));
    server.Send(Bytes("\xA4\0"));
    ASSERT_TRUE(WaitFor([&] { return socket.BytesReceived() == 2; }));
    text += socket.GetData();
    EXPECT_EQ(text, QString::fromUtf8("99|\xC3\xA4\0", 6));
}

TEST_F(ConnectionTest, SocketRefusesBadPortAndSendsOnlyWhenConnected) {
    TcpClientSocket socket;
    EXPECT_EQ(socket.State(), TcpClientSocket::sckClosed);
    socket.SetRemotePort(7003);
    for (const std::int32_t port : {70000, 65536, 0, -1}) {
        try {
            socket.SetRemotePort(port);
            ADD_FAILURE() << "port " << port << " taken";
        } catch (const PluginError& e) {
            EXPECT_EQ(e.number, 380) << port;
        }
    }
    EXPECT_EQ(socket.RemotePort(), 7003);
    socket.SetRemotePort(65535);
    socket.SetRemotePort(1);
    EXPECT_EQ(socket.RemotePort(), 1);
    try {
        socket.SendData(u"99||");
        ADD_FAILURE() << "SendData on a closed socket succeeded";
    } catch (const PluginError& e) {
        EXPECT_EQ(e.number, 40006);
    }
    socket.Close();  // harmless when closed
    EXPECT_EQ(socket.State(), TcpClientSocket::sckClosed);
}

TEST_F(ConnectionTest, ServerThatNeverReadsMakesSendFailAtTheBoundInsteadOfBlocking) {
    QTcpServer server;  // accepts, never reads
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    TcpClientSocket socket;
    socket.SetRemoteHost(QStringLiteral("127.0.0.1"));
    socket.SetRemotePort(server.serverPort());
    socket.Connect();
    ASSERT_TRUE(WaitFor([&] { return socket.State() == TcpClientSocket::sckConnected; }));
    const QString chunk(16 * 1024, u'x');
    int error = 0;
    for (int i = 0; i < 64 * 1024 && error == 0; ++i) {  // at most 1 GB
        try {
            socket.SendData(chunk);
        } catch (const PluginError& e) {
            error = e.number;
        }
    }
    EXPECT_EQ(error, 10055);
    // Refused when the chunk would take the bytes waiting past 1 MiB, not earlier or later.
    EXPECT_GT(socket.BytesUnsent(), kDocumentedMostUnsent - chunk.size());
    EXPECT_LE(socket.BytesUnsent(), kDocumentedMostUnsent);
    socket.Close();
}

// The system has no room for the connection (the server does not read) while the socket's
// own buffer is empty: the send finds EAGAIN, and the telegram waits in the socket's buffer
// instead of failing; it leaves in order once the server reads.
TEST_F(ConnectionTest, TelegramTheSystemHasNoRoomForWaitsAndLeavesInOrder) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    server.pauseAccepting();  // the connection waits in the system, and nothing reads it
    TcpClientSocket socket;
    socket.SetRemoteHost(QStringLiteral("127.0.0.1"));
    socket.SetRemotePort(server.serverPort());
    socket.Connect();
    ASSERT_TRUE(WaitFor([&] { return socket.State() == TcpClientSocket::sckConnected; }));
    const int fd = FindLoopbackSocketTo(server.serverPort());
    ASSERT_GE(fd, 0);
    const std::int64_t filled = FillUntilNoRoom(fd);
    ASSERT_GT(filled, 0);

    const QByteArray telegrams = Bytes(
        "1|2563|100\0"
        "1|2564|1\0");
    socket.SendBytes(std::string_view(telegrams.constData(), 11));
    EXPECT_EQ(socket.BytesUnsent(), 11);  // nothing taken by the system
    socket.SendBytes(std::string_view(telegrams.constData() + 11, 9));
    EXPECT_EQ(socket.BytesUnsent(), 20);
    EXPECT_EQ(socket.State(), TcpClientSocket::sckConnected);

    server.resumeAccepting();
    ASSERT_TRUE(WaitFor([&] { return server.hasPendingConnections(); }));
    QTcpSocket* peer = server.nextPendingConnection();
    QByteArray received;
    ASSERT_TRUE(WaitFor(
        [&] {
            received += peer->readAll();
            return received.size() >= filled + telegrams.size();
        },
        30000));
    ProcessEventsFor(20);
    received += peer->readAll();
    ASSERT_EQ(received.size(), filled + telegrams.size());
    EXPECT_EQ(received.first(filled), QByteArray(filled, '\0'));
    EXPECT_EQ(received.sliced(filled), telegrams);
    EXPECT_EQ(socket.BytesUnsent(), 0);
    socket.Close();
}

}  // namespace

namespace {

TEST_F(ConnectionTest, EnableFromHostCodeInsideAnArrivalSeesItsPingReply) {
    // The host reacts to a DMX input by enabling the driver again, while the relay is still
    // handling the arrival that carried the report.
    TestServer server;
    auto helper = rt::MakeObject<RecordingHelper>();
    auto driver = Make({{2563, typeDimmer, 12}}, server.Port(), helper);
    ASSERT_TRUE(driver->Enable());
    int nestedResult = -1;
    helper->onCall = [&](std::span<rt::Variant>) {
        if (nestedResult == -1)
            nestedResult = driver->Enable() ? 1 : 0;
    };
    server.Send(Bytes("1|2563|50\0"));
    ASSERT_TRUE(WaitFor([&] { return nestedResult != -1; }));
    EXPECT_EQ(nestedResult, 1);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(driver->Enabled());
}

}  // namespace
