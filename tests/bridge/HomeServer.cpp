#include "tests/bridge/HomeServer.h"

#include <algorithm>

namespace {

// Qt stops taking bytes from the system once a socket holds this many unread.
constexpr qint64 kReadBuffer = 4096;
const QByteArray kPingReply("99||\0", 5);

}  // namespace

HomeServer::HomeServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            ++connections_;
            s->setReadBufferSize(kReadBuffer);
            clients_.push_back(Client{s, {}});
            const std::size_t index = clients_.size() - 1;
            connect(s, &QTcpSocket::readyRead, this, [this, index] { Read(clients_[index]); });
            Read(clients_.back());
        }
    });
}

HomeServer::~HomeServer() {
    for (Client& c : clients_)
        delete c.socket;
}

void HomeServer::Stall() {
    stalled_ = true;
}

void HomeServer::Resume() {
    stalled_ = false;
    for (Client& c : clients_)
        Read(c);
}

void HomeServer::ReleasePings() {
    holdPings_ = false;
    for (QTcpSocket* s : heldPings_)
        s->write(kPingReply);
    heldPings_.clear();
}

void HomeServer::Read(Client& client) {
    if (stalled_)
        return;  // the bytes stay in the socket; once its buffer is full, in the system
    client.pending += client.socket->readAll();
    qsizetype start = 0;
    for (qsizetype nul; (nul = client.pending.indexOf('\0', start)) >= 0; start = nul + 1) {
        const QByteArrayView record(client.pending.constData() + start, nul - start);
        if (record.startsWith("99|")) {
            ++pings_;
            if (holdPings_)
                heldPings_.push_back(client.socket);
            else
                client.socket->write(kPingReply);
        } else if (record.startsWith("1|")) {
            const QList<QByteArray> fields = record.toByteArray().split('|');
            if (fields.size() == 3) {
                values_[fields[1].toInt()] = fields[2].toInt();
                setsRead_.push_back(
                    {fields[1].toInt(), fields[2].toInt(), std::chrono::steady_clock::now()});
            }
        }
        // Anything else is a login.
    }
    client.pending.remove(0, start);
}
