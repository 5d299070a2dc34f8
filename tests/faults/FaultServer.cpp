#include "tests/faults/FaultServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <stdexcept>

#include <sys/socket.h>

#include "tests/support/LoopbackPeer.h"

namespace {
constexpr QByteArrayView kPing("99||");
}  // namespace

FaultServer::FaultServer(QByteArray pingReply) : pingReply_(std::move(pingReply)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            if (client_)
                client_->deleteLater();
            client_ = s;
            pending_.clear();
            ++connections_;
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { OnReadyRead(s); });
        }
    });
}

FaultServer::~FaultServer() = default;

bool FaultServer::ClientConnected() const {
    return client_ && client_->state() == QAbstractSocket::ConnectedState;
}

void FaultServer::OnReadyRead(QTcpSocket* socket) {
    if (socket != client_)
        return;
    pending_ += socket->readAll();
    if (busy_)
        return;
    qsizetype start = 0;
    for (qsizetype nul; (nul = pending_.indexOf('\0', start)) >= 0; start = nul + 1) {
        const QByteArray record = pending_.mid(start, nul - start);
        records_.push_back(record);
        if (onRecord)
            onRecord(record);
        if (record == kPing) {
            if (onPing) {
                onPing();
            } else if (!pingReply_.isEmpty()) {
                Send(pingReply_);
            }
        }
    }
    pending_.remove(0, start);
}

void FaultServer::BusyFor(int ms) {
    busy_ = true;
    QTimer::singleShot(ms, this, [this] {
        busy_ = false;
        if (client_)
            OnReadyRead(client_);
    });
}

void FaultServer::Send(const QByteArray& bytes) {
    if (client_) {
        client_->write(bytes);
        client_->flush();
    }
}

qint64 FaultServer::BytesToWrite() const {
    return client_ ? client_->bytesToWrite() : 0;
}

qint64 FaultServer::UnreadBytes() const {
    if (!client_)
        return 0;
    const std::int64_t queued = ReceiveQueueBytes(static_cast<int>(client_->socketDescriptor()));
    return queued < 0 ? -1 : client_->bytesAvailable() + queued;
}

int FaultServer::ClientEndHere() const {
    return client_ ? FindLoopbackSocket(client_->peerPort(), Port()) : -1;
}

void FaultServer::Close() {
    if (client_)
        client_->close();
}

void FaultServer::Reset() {
    if (!client_)
        return;
    const linger abortive{1, 0};
    ::setsockopt(static_cast<int>(client_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                 sizeof abortive);
    client_->abort();
}

void FaultServer::StopReading() {
    if (!client_)
        return;
    QObject::disconnect(client_, &QTcpSocket::readyRead, this, nullptr);
    // Qt stops taking bytes from the system once its own buffer holds this many.
    client_->setReadBufferSize(1);
}

rt::HResult FailingHelper::GetIdOfName(std::u16string_view name, rt::DispId* id) {
    ++lookups;
    if (mode == Mode::LacksMember || !rt::EqualsIgnoringCase(name, u"Lumetra_DMXIn_SetChannel"))
        return rt::kUnknownName;
    *id = 1;
    return rt::kOk;
}

rt::HResult FailingHelper::Invoke(rt::DispId id, std::span<rt::Variant> args, rt::Variant*,
                                  rt::ErrorInfo* error) {
    ++invokes;
    if (id != 1)
        return rt::kMemberNotFound;
    switch (mode) {
        case Mode::Works:
            break;
        case Mode::RaisesError:
            if (error) {
                error->number = 1004;
                error->description = u"DMX input is not available";
            }
            return rt::kDispException;
        case Mode::LacksMember:
            return rt::kMemberNotFound;
        case Mode::FailsBare:
            return rt::kFail;
        case Mode::ThrowsInside:
            throw std::runtime_error("host code failed");
    }
    if (args.size() != 2 || args[0].Type() != rt::VarType::I4)
        return rt::kBadParamCount;
    QString level;
    if (args[1].Type() == rt::VarType::R8) {
        level = QString::number(args[1].R8Value(), 'g', 17);
    } else if (args[1].Type() == rt::VarType::I2) {
        level = QString::number(args[1].I2Value());
    }
    calls << QStringLiteral("%1:%2").arg(args[0].I4Value()).arg(level);
    return rt::kOk;
}

BoxAnswerer::BoxAnswerer() {
    qApp->installEventFilter(this);
}

BoxAnswerer::~BoxAnswerer() {
    qApp->removeEventFilter(this);
}

bool BoxAnswerer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            texts << box->text();
            QMetaObject::invokeMethod(
                box,
                [box] {
                    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                        ok->click();
                    else
                        box->reject();
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}
