// Test doubles for fault tests: a loopback server that misbehaves on request, a host helper
// object that fails on every call, and a watcher that answers message boxes.
//
// Ownership: each double belongs to the test that makes it and lives on its stack; the
// server owns the sockets of its clients. GUI thread only; everything is event-driven, so
// the test's bounded waits (tests/support/WaitFor.h) let the server run.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <vector>

#include "runtime/ComObject.h"
#include "runtime/Dispatch.h"

// A server on 127.0.0.1, port 0, serving one client at a time (a new client replaces the
// old). It records what it receives and answers each ping record "99||" with pingReply,
// until told to misbehave: close the connection, reset it, or stop reading from it.
class FaultServer : public QObject {
  public:
    explicit FaultServer(QByteArray pingReply = QByteArray("99||\0", 5));
    ~FaultServer() override;

    quint16 Port() const { return server_.serverPort(); }
    int Connections() const { return connections_; }
    bool ClientConnected() const;

    // The complete records received since the last ClearReceived, without their NULs.
    const std::vector<QByteArray>& Records() const { return records_; }
    void ClearReceived() { records_.clear(); }

    // Writes bytes to the current client (buffered by Qt until the client takes them).
    void Send(const QByteArray& bytes);
    // Bytes written to the client that the system has not taken yet.
    qint64 BytesToWrite() const;
    // Bytes the current client sent that this server has not read: in Qt's buffer and in
    // the system's receive queue (after StopReading, everything sent since).
    qint64 UnreadBytes() const;

    // This process's end of the current connection: the plug-in's socket, as the module
    // runs in the test process. -1 when there is none.
    int ClientEndHere() const;

    // Orderly close of the current client's connection (FIN).
    void Close();
    // Abortive close (SO_LINGER 0): the client receives a reset (RST).
    void Reset();
    // The current client is never read again: its receive window fills and closes. New
    // clients are served normally.
    void StopReading();
    // For the next `ms` milliseconds the server handles no record (a receiver busy elsewhere):
    // what arrives meanwhile is handled, in order, once the time is up.
    void BusyFor(int ms);

    // Run on each ping record instead of writing pingReply, when set.
    std::function<void()> onPing;
    // Run on each record after it is recorded, when set.
    std::function<void(const QByteArray& record)> onRecord;

  private:
    void OnReadyRead(QTcpSocket* socket);

    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    QByteArray pingReply_;
    QByteArray pending_;  // bytes after the last NUL handled
    bool busy_ = false;
    std::vector<QByteArray> records_;
    int connections_ = 0;
};

// The host's helper object, failing every call of Lumetra_DMXIn_SetChannel in one way.
class FailingHelper final : public rt::ComObject<rt::IDispatch> {
  public:
    enum class Mode {
        Works,         // records the call and succeeds
        RaisesError,   // the host raises an automation error
        LacksMember,   // the object has no such member
        FailsBare,     // the call fails without error information
        ThrowsInside,  // host code throws a C++ exception out of the call
    };

    rt::HResult GetIdOfName(std::u16string_view name, rt::DispId* id) override;
    rt::HResult Invoke(rt::DispId id, std::span<rt::Variant> args, rt::Variant* result,
                       rt::ErrorInfo* error) override;

    Mode mode = Mode::Works;
    int lookups = 0;  // GetIdOfName calls
    int invokes = 0;  // Invoke calls, failed ones included
    // The channel and level of each call made in Mode::Works, as "12:127.5" or "13:255".
    QStringList calls;
};

// Answers every message box by pressing its default button (queued), recording its text.
class BoxAnswerer : public QObject {
  public:
    BoxAnswerer();
    ~BoxAnswerer() override;
    QStringList texts;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
