#include "link/TcpClientSocket.h"

#include <sys/socket.h>

#include "model/PluginError.h"

TcpClientSocket::TcpClientSocket(QObject* parent)
    : QObject(parent), encoder_(QStringConverter::System), decoder_(QStringConverter::System) {
    connect(&socket_, &QTcpSocket::readyRead, this,
            [this] { emit DataArrival(socket_.bytesAvailable()); });
    connect(&socket_, &QTcpSocket::stateChanged, this, [this] { emit StateChanged(); });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        errorState_ = e == QAbstractSocket::RemoteHostClosedError ? sckClosing : sckError;
        emit StateChanged();
    });
}

int TcpClientSocket::State() const {
    switch (socket_.state()) {
        case QAbstractSocket::HostLookupState:
            return sckResolvingHost;
        case QAbstractSocket::ConnectingState:
            return sckConnecting;
        case QAbstractSocket::ConnectedState:
            return errorState_ != sckClosed ? errorState_ : sckConnected;
        case QAbstractSocket::ClosingState:
            return sckClosing;
        case QAbstractSocket::BoundState:
            return sckOpen;
        case QAbstractSocket::ListeningState:
            return sckListening;
        case QAbstractSocket::UnconnectedState:
            break;
    }
    return errorState_;
}

void TcpClientSocket::Close() {
    errorState_ = sckClosed;
    if (socket_.state() == QAbstractSocket::UnconnectedState)
        return;
    socket_.flush();  // hand the system what it takes without blocking, then close at once
    socket_.abort();
    errorState_ = sckClosed;  // abort may have reported an error on the way
}

void TcpClientSocket::SetRemoteHost(const QString& host) {
    remoteHost_ = host;
}

void TcpClientSocket::SetRemotePort(std::int32_t port) {
    if (port < 0 || port > 65535)
        RaiseError(380, QStringLiteral("Invalid property value"));
    remotePort_ = port;
}

void TcpClientSocket::Connect() {
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        RaiseError(40020, QStringLiteral("Invalid operation at current state"));
    }
    errorState_ = sckClosed;
    decoder_.resetState();  // a new byte stream
    socket_.connectToHost(remoteHost_, static_cast<quint16>(remotePort_));
}

void TcpClientSocket::SendData(QStringView text) {
    RequireConnected();
    const QByteArray bytes = encoder_.encode(text);
    SendBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void TcpClientSocket::RequireConnected() const {
    if (State() != sckConnected) {
        RaiseError(40006, QStringLiteral("Wrong protocol or connection state for the requested "
                                         "transaction or request"));
    }
}

void TcpClientSocket::SendBytes(std::string_view bytes) {
    RequireConnected();
    // With nothing queued, the bytes go to the system at once, one send per telegram as on a
    // plain socket: Qt's buffered write would wake the event loop for every telegram. What
    // the system does not take at once, and everything after an error, takes Qt's buffered
    // path below, which keeps the order and reports the failure as before.
    if (socket_.bytesToWrite() == 0) {
        const qintptr fd = socket_.socketDescriptor();
        if (fd >= 0) {
            const ssize_t sent = ::send(static_cast<int>(fd), bytes.data(), bytes.size(),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0)
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            if (bytes.empty())
                return;
        }
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (socket_.bytesToWrite() + size > kMaxUnsentBytes) {
        socket_.flush();
        if (socket_.bytesToWrite() + size > kMaxUnsentBytes) {
            RaiseError(10055, QStringLiteral("No buffer space is available"));
        }
    }
    if (socket_.write(bytes.data(), size) != size) {
        RaiseError(10053, QStringLiteral("Connection is aborted due to timeout or other failure"));
    }
    // One send per telegram, as a plain socket would: nothing waits for the event loop.
    socket_.flush();
}

QString TcpClientSocket::GetData(qint64 maxBytes) {
    const QByteArray bytes = maxBytes < 0 ? socket_.readAll() : socket_.read(maxBytes);
    return decoder_.decode(bytes);
}
