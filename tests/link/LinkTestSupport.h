// Test doubles for the server link: a recording host helper, a loopback test server, a
// watcher that answers message boxes, a hand-stepped clock, a table and a driver builder.
//
// Ownership: each double belongs to the test that makes it; the server and the watcher
// live on the test's stack and are torn down with it. GUI thread only.
#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <vector>

#include "driver/clsOutputDriver.h"
#include "link/frmMain.h"
#include "model/MonotonicClock.h"
#include "runtime/ComObject.h"
#include "runtime/Dispatch.h"

// One call of Lumetra_DMXIn_SetChannel as the helper saw it.
struct HelperCall {
    std::int32_t channel = 0;
    bool channelByRef = false;
    rt::VarType levelType = rt::VarType::Empty;
    double r8 = 0;
    std::int16_t i2 = 0;
};

// The host's helper object: records every call; can fail or run host code inside a call.
class RecordingHelper final : public rt::ComObject<rt::IDispatch> {
  public:
    enum class Failure { None, RaiseError, NoSuchMember };

    rt::HResult GetIdOfName(std::u16string_view name, rt::DispId* id) override;
    rt::HResult Invoke(rt::DispId id, std::span<rt::Variant> args, rt::Variant* result,
                       rt::ErrorInfo* error) override;

    std::vector<HelperCall> calls;
    Failure failure = Failure::None;
    // Host code run inside each call, after it is recorded (may write through args[0]).
    std::function<void(std::span<rt::Variant> args)> onCall;
};

// A server on 127.0.0.1, port 0, accepting one client at a time.
class TestServer : public QObject {
  public:
    // The reply to each ping record "99||"; empty: the server never answers.
    explicit TestServer(QByteArray pingReply = QByteArray("99||\0", 5));
    quint16 Port() const { return server_.serverPort(); }

    // Everything received on all connections, in order.
    const QByteArray& Received() const { return received_; }
    // The records received (split at NUL; the text of each, without its NUL).
    std::vector<QByteArray> Records() const;
    int Connections() const { return connections_; }
    bool ClientConnected() const;
    // The client's port of the current connection (0 without one).
    quint16 ClientPort() const { return client_ ? client_->peerPort() : 0; }

    void Send(const QByteArray& bytes);
    void DropClient();
    void ClearReceived() { received_.clear(), scanned_ = 0; }
    // Bytes sent to every new client as soon as it connects.
    QByteArray greeting;
    // A record a test sends after its telegrams to know they have all arrived: the server
    // counts it and leaves it out of what it received.
    static constexpr const char* kArrivalMarker = "0|arrival-marker";
    int MarkersRead() const { return markersRead_; }

  private:
    void OnReadyRead();

    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    QByteArray pingReply_;
    QByteArray received_;
    qsizetype scanned_ = 0;
    int connections_ = 0;
    int markersRead_ = 0;
};

// The records the server has read once everything sent over link so far has arrived: a
// marker record sent after it is read last (a connection keeps its order), so the wait ends
// when the marker is in, not at a timeout. Then, where fewer than `expected` records are in
// (telegrams a timer sends later), waits up to two seconds for them. Where the link cannot
// send (its connection is gone), only the second wait.
std::vector<QByteArray> RecordsOnceArrived(TestServer& server, ServerLink& link,
                                           std::size_t expected);

// Answers every message box that is shown by pressing OK (queued), recording what it saw (with
// the state of relay's socket when given).
class MessageBoxWatcher : public QObject {
  public:
    struct Shown {
        QString caption;
        QString text;
        Qt::TextFormat textFormat = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        bool okButton = false;
        bool modal = false;
        int socketStateAtShow = -1;
    };
    explicit MessageBoxWatcher(const frmMain* relay = nullptr);
    ~MessageBoxWatcher() override;
    std::vector<Shown> shown;

  private:
    const frmMain* relay_;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class ManualClock final : public MonotonicClock {
  public:
    time_point Now() const override { return now; }
    void Advance(std::chrono::milliseconds d) { now += d; }
    time_point now{std::chrono::hours(1000)};
};

// A device row for tables.
struct DeviceSpec {
    std::int32_t groupAddress;
    std::int32_t type;
    std::int32_t channel;
};

// A table of the given devices (named "Device k", LastSendVal -1).
DeviceTable MakeTable(const std::vector<DeviceSpec>& devices);

// A driver over the test's relay (which must outlive it), after Init on the test's empty
// settings store, with the helper (if any) and registered with the relay, then configured as the
// dialog's OK would: the given table, Server 127.0.0.1, the port, no password, DelayedStart off.
// Its delayed-start window is measured on clock (which must outlive it).
rt::ComPtr<clsOutputDriver> MakeDriver(frmMain& relay, const std::vector<DeviceSpec>& devices,
                                       quint16 port = 0, rt::ComPtr<RecordingHelper> helper = {},
                                       const MonotonicClock& clock = MonotonicClock::System());

// Changes the driver's settings as the dialog's OK would (the table stays as it is).
void EditSettings(clsOutputDriver& driver, const std::function<void(PluginSettings&)>& edit);

// Text with embedded NULs from a char literal of known length.
QString Text(const char* s, std::size_t n);
template <std::size_t N>
QString Text(const char (&s)[N]) {
    return Text(s, N - 1);
}
