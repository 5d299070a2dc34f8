#include "tools/sim/SimServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstring>

#include "tools/sim/SimText.h"

namespace sim {
namespace {

// The set-value form "1|GA|VALUE" with both numbers in plain decimal.
QByteArray ValueRecord(int32_t ga, int32_t value) {
    return "1|" + QByteArray::number(ga) + '|' + QByteArray::number(value);
}

QByteArray GroupAddressText(int32_t ga) {
    return FormatGroupAddress(ga) + " (" + QByteArray::number(ga) + ')';
}

}  // namespace

SimServer::SimServer(SimOptions options, LineSink out, QObject* parent)
    : QObject(parent), options_(std::move(options)), out_(std::move(out)) {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &SimServer::OnNewConnection);
}

SimServer::~SimServer() = default;

bool SimServer::Listen(quint16 port, QString* error) {
    if (server_->listen(QHostAddress::LocalHost, port))
        return true;
    *error = server_->errorString();
    return false;
}

quint16 SimServer::Port() const {
    return server_->serverPort();
}

void SimServer::OnNewConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto client = std::make_unique<Client>();
        client->id = nextId_++;
        client->socket = socket;
        const int id = client->id;
        clients_[id] = std::move(client);
        Print("connected client " + QByteArray::number(id));
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { OnReadyRead(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { OnDisconnected(id); });
        // Data may already be waiting when the connection is handed over.
        if (socket->bytesAvailable() > 0)
            OnReadyRead(id);
    }
}

void SimServer::OnDisconnected(int id) {
    auto it = clients_.find(id);
    if (it == clients_.end() || it->second->gone)
        return;
    Client& client = *it->second;
    // Whatever arrived just before the close is still handled.
    if (client.socket->bytesAvailable() > 0)
        OnReadyRead(id);
    if (client.dropping)
        EndDropping(client);
    if (!client.pending.isEmpty()) {
        Print("unfinished record discarded: " + Shown(client, client.pending));
    }
    Print("disconnected client " + QByteArray::number(id));
    // Forgotten only once control is back in the event loop: this may run inside a handler
    // that still holds the client.
    client.gone = true;
    client.socket->deleteLater();
    QMetaObject::invokeMethod(
        this, [this, id] { clients_.erase(id); }, Qt::QueuedConnection);
}

void SimServer::OnReadyRead(int id) {
    auto it = clients_.find(id);
    if (it == clients_.end() || it->second->gone)
        return;
    Client& client = *it->second;
    const QByteArray data = client.socket->readAll();
    const char* bytes = data.constData();
    const qsizetype size = data.size();
    qsizetype pos = 0;
    // One pass over the arrival: each byte is looked at once, whatever the record count.
    while (pos < size) {
        const void* hit = std::memchr(bytes + pos, '\0', static_cast<size_t>(size - pos));
        const qsizetype nul = hit ? static_cast<const char*>(hit) - bytes : -1;
        const qsizetype end = nul >= 0 ? nul : size;
        const qsizetype chunk = end - pos;
        if (client.dropping) {
            client.droppedBytes += chunk;
            if (nul >= 0)
                EndDropping(client);
        } else if (client.pending.size() + chunk > kMaxRecordBytes) {
            StartDropping(client, client.pending.size() + chunk);
            client.pending.clear();
            client.pending.squeeze();
            if (nul >= 0)
                EndDropping(client);
        } else if (nul < 0) {
            client.pending.append(bytes + pos, chunk);
        } else {
            QByteArray record;
            if (client.pending.isEmpty()) {
                record = QByteArray(bytes + pos, chunk);
            } else {
                record = client.pending;
                record.append(bytes + pos, chunk);
                client.pending.clear();
            }
            HandleRecord(client, record);
        }
        pos = end + 1;
    }
}

void SimServer::StartDropping(Client& client, qint64 bytesSoFar) {
    client.dropping = true;
    client.droppedBytes = bytesSoFar;
    Print("dropping over-long record (more than " + QByteArray::number(kMaxRecordBytes) +
          " bytes without NUL)");
    // The dropped record still takes the place of the login if it came first; its text is
    // unknown, so it only passes when no password is required.
    if (!client.loginDone)
        HandleLogin(client, nullptr);
}

void SimServer::EndDropping(Client& client) {
    client.dropping = false;
    Print("over-long record dropped (" + QByteArray::number(client.droppedBytes) + " bytes)");
    client.droppedBytes = 0;
}

void SimServer::HandleLogin(Client& client, const QByteArray* login) {
    client.loginDone = true;
    client.login = login ? *login : QByteArray();
    client.loggedIn = !options_.password || (login && *login == *options_.password);
    // The login text itself is never printed: it is the password.
    Print(client.loggedIn ? "login accepted" : "login rejected");
}

void SimServer::HandleRecord(Client& client, const QByteArray& record) {
    // The plug-in logs in again on a standing connection (each Enable): the same text is a
    // login again, checked as the first one was, and never printed.
    if (!client.loginDone || record == client.login ||
        (options_.password && record == *options_.password)) {
        HandleLogin(client, &record);
        return;
    }
    // As on the plug-in's side, CR and LF anywhere in a record do not count.
    QByteArray text = record;
    text.replace('\r', QByteArray()).replace('\n', QByteArray());
    const QList<QByteArray> fields = text.isEmpty() ? QList<QByteArray>{} : text.split('|');

    if (fields.size() >= 2 && fields[0] == "99") {
        if (!client.loggedIn) {
            Print("ping (ignored: login rejected)");
            return;
        }
        Print("ping");
        Write(client, QByteArray("99||", 5));
        return;
    }
    if (!fields.isEmpty() && fields[0] == "1") {
        HandleSetValue(client, record, fields);
        return;
    }
    Print("record " + Shown(client, record));
}

void SimServer::HandleSetValue(Client& client, const QByteArray& record,
                               const QList<QByteArray>& fields) {
    const QByteArray shown = "record " + Shown(client, record);
    if (fields.size() != 3) {
        Print(shown + " (ignored: a set value has 3 fields, this has " +
              QByteArray::number(fields.size()) + ')');
        return;
    }
    int32_t ga = 0;
    int32_t value = 0;
    static const char* const kWhat[] = {"group address", "value"};
    int32_t* const targets[] = {&ga, &value};
    for (int k = 0; k < 2; ++k) {
        switch (ParseInt32(fields[k + 1], targets[k])) {
            case IntResult::kOk:
                break;
            case IntResult::kNotInteger:
                Print(shown + " (ignored: " + kWhat[k] + " is not an integer)");
                return;
            case IntResult::kOutOfRange:
                Print(shown + " (ignored: " + kWhat[k] + " is out of the 32-bit range)");
                return;
        }
    }
    const QByteArray line = "set " + GroupAddressText(ga) + " = " + QByteArray::number(value);
    if (!client.loggedIn) {
        Print(line + " (ignored: login rejected)");
        return;
    }
    Print(line);
    values_[ga] = value;
    if (options_.echo)
        Write(client, ValueRecord(ga, value) + '\0');
}

int SimServer::SendToLoggedIn(const QByteArray& record) {
    int count = 0;
    for (auto& [id, client] : clients_) {
        if (client->loggedIn && Write(*client, record))
            ++count;
    }
    return count;
}

bool SimServer::Write(Client& client, const QByteArray& bytes) {
    if (client.gone || client.socket->state() != QAbstractSocket::ConnectedState)
        return false;
    return client.socket->write(bytes) == bytes.size();
}

int SimServer::SendReport(int32_t ga, int32_t value) {
    return SendToLoggedIn(ValueRecord(ga, value) + '\0');
}

int SimServer::SendRaw(const QByteArray& bytes) {
    return SendToLoggedIn(bytes + '\0');
}

void SimServer::PrintValues() {
    if (values_.empty()) {
        Print("no values");
        return;
    }
    for (const auto& [ga, value] : values_) {
        Print("value " + GroupAddressText(ga) + " = " + QByteArray::number(value));
    }
}

void SimServer::FlushClients() {
    for (auto& [id, client] : clients_) {
        if (!client->gone)
            client->socket->flush();
    }
}

QByteArray SimServer::Shown(const Client& client, const QByteArray& record) const {
    const auto holds = [&](const QByteArray& secret) {
        return !secret.isEmpty() && record.contains(secret);
    };
    if ((options_.password && holds(*options_.password)) || holds(client.login))
        return "of " + QByteArray::number(record.size()) +
               " bytes (not shown: it holds the password)";
    if (record.size() <= kMaxShownBytes)
        return '"' + EscapeBytes(record) + '"';
    return '"' + EscapeBytes(record.first(kMaxShownBytes)) + "\"... (" +
           QByteArray::number(record.size()) + " bytes)";
}

}  // namespace sim
