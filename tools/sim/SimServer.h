// The listening side of varnell-sim: accepts clients on 127.0.0.1, frames their
// NUL-terminated records, checks the login, answers pings, keeps the last set value of
// each group address and sends value reports and raw records on request.
//
// Owned by the simulated server (tools/sim); main() creates one SimServer, which lives until
// the event loop ends. Every client socket is a child of the server and is deleted after it
// disconnects. All work happens on the one thread running the Qt event loop; each printed
// line goes to the sink given at construction, in the order the events happen.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace sim {

struct SimOptions {
    std::optional<QByteArray> password;  // unset: any login is accepted
    bool echo = false;                   // echo each set value back as a value report
};

class SimServer : public QObject {
    Q_OBJECT
  public:
    using LineSink = std::function<void(const QByteArray&)>;

    // A record that has not ended after this many bytes is dropped, so one client cannot
    // make the server hold an unbounded buffer.
    static constexpr qsizetype kMaxRecordBytes = 64 * 1024;
    // Longer records are shown shortened when printed.
    static constexpr qsizetype kMaxShownBytes = 256;

    SimServer(SimOptions options, LineSink out, QObject* parent = nullptr);
    ~SimServer() override;

    // Listens on 127.0.0.1:port (0 picks a free port). False with *error on failure.
    bool Listen(quint16 port, QString* error);
    quint16 Port() const;

    // Sends "1|ga|value" + NUL to every logged-in client; answers how many got it.
    int SendReport(int32_t ga, int32_t value);
    // Sends bytes + NUL to every logged-in client; answers how many got it.
    int SendRaw(const QByteArray& bytes);
    // Prints the kept values, one line per group address, in address order.
    void PrintValues();
    // Hands pending output of all clients to the system before the process ends.
    void FlushClients();

  private:
    struct Client {
        int id = 0;
        QTcpSocket* socket = nullptr;
        QByteArray pending;      // the start of a record whose NUL has not arrived
        bool loginDone = false;  // the first record (the login) has been seen
        bool loggedIn = false;   // the login matched
        QByteArray login;        // the last login's text: a password, never printed
        bool dropping = false;   // inside an over-long record, discarding up to its NUL
        qint64 droppedBytes = 0;
        bool gone = false;  // disconnected; erased once back in the event loop
    };

    void OnNewConnection();
    void OnReadyRead(int id);
    void OnDisconnected(int id);
    void HandleRecord(Client& client, const QByteArray& record);
    void HandleLogin(Client& client, const QByteArray* login);
    void HandleSetValue(Client& client, const QByteArray& record, const QList<QByteArray>& fields);
    void StartDropping(Client& client, qint64 bytesSoFar);
    void EndDropping(Client& client);
    int SendToLoggedIn(const QByteArray& record);
    bool Write(Client& client, const QByteArray& bytes);
    void Print(const QByteArray& line) { out_(line); }
    // The record escaped and in quotes, shortened when long; a record that holds the password
    // (--password, or the client's own login text) is never shown, only its length.
    QByteArray Shown(const Client& client, const QByteArray& record) const;

    SimOptions options_;
    LineSink out_;
    QTcpServer* server_ = nullptr;
    std::map<int, std::unique_ptr<Client>> clients_;
    std::map<int32_t, int32_t> values_;  // group address -> last set value
    int nextId_ = 1;
};

}  // namespace sim
