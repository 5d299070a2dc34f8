#include "link/TcpClientSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "link/SocketErrors.h"
#include "model/PluginError.h"

TcpClientSocket::TcpClientSocket(QObject* parent)
    : QObject(parent), encoder_(QStringConverter::System), decoder_(QStringConverter::System) {
    connect(&socket_, &QTcpSocket::readyRead, this,
            [this] { emit DataArrival(socket_.bytesAvailable()); });
    socket_.setReadBufferSize(kReadBufferBytes);
    connect(&socket_, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
        if (s == QAbstractSocket::ConnectedState)
            socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (s == QAbstractSocket::UnconnectedState)
            unsent_.Discarded();
        emit StateChanged();
    });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        errorState_ = e == QAbstractSocket::RemoteHostClosedError ? sckClosing : sckError;
        // Qt throws its buffer away with a failed connection (right after this signal, or
        // once it gives up flushing to a closed peer): nothing still listed can count as sent.
        unsent_.Discarded();
        emit StateChanged();
    });
    connect(&socket_, &QTcpSocket::bytesWritten, this, [this] { NoteTaken(); });
}

TcpClientSocket::~TcpClientSocket() {
    QObject::disconnect(&socket_, nullptr, this, nullptr);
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
    if (socket_.state() == QAbstractSocket::UnconnectedState) {
        errorState_ = sckClosed;
        unsent_.Discarded();
        return;
    }
    socket_.flush();  // hand the system what it takes without blocking, then close at once
    NoteTaken();
    unsent_.Discarded();  // the rest is thrown away by the abort
    socket_.abort();
    errorState_ = sckClosed;  // abort may have reported an error on the way
}

void TcpClientSocket::SetRemoteHost(const QString& host) {
    remoteHost_ = host;
}

void TcpClientSocket::SetRemotePort(std::int32_t port) {
    if (port < 1 || port > 65535)  // 0 names no server's port
        RaiseError(socket_error::kInvalidPropertyValue, QStringLiteral("Invalid property value"));
    remotePort_ = port;
}

void TcpClientSocket::Connect() {
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        RaiseError(socket_error::kInvalidOperation,
                   QStringLiteral("Invalid operation at current state"));
    }
    errorState_ = sckClosed;
    decoder_.resetState();  // a new byte stream
    ++connectionNumber_;
    unsent_.Discarded();  // (the last connection's end has done so already)
    socket_.connectToHost(remoteHost_, static_cast<quint16>(remotePort_));
}

void TcpClientSocket::SendData(QStringView text) {
    CheckPeer();
    const QByteArray bytes = encoder_.encode(text);
    SendBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void TcpClientSocket::RequireConnected() const {
    if (State() != sckConnected) {
        RaiseError(socket_error::kWrongState,
                   QStringLiteral("Wrong protocol or connection state for the requested "
                                  "transaction or request"));
    }
}

void TcpClientSocket::SendBytes(std::string_view bytes, const TelegramDevice* device) {
    RequireConnected();
    // With nothing queued, the bytes go to the system at once, one send per telegram as on a
    // plain socket: Qt's buffered write would wake the event loop for every telegram. What
    // the system does not take at once (its buffer is full: EAGAIN, or a part taken) waits
    // in Qt's buffer, in order, listed with its device until the system takes it.
    if (socket_.bytesToWrite() == 0) {
        unsent_.Waiting(0);
        const qintptr fd = socket_.socketDescriptor();
        if (fd >= 0) {
            ssize_t sent;
            do {
                sent = ::send(static_cast<int>(fd), bytes.data(), bytes.size(),
                              MSG_NOSIGNAL | MSG_DONTWAIT);
            } while (sent < 0 && errno == EINTR);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                FailSend(errno);
            if (sent > 0)
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            if (bytes.empty())
                return;
        }
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (socket_.bytesToWrite() + size > kMaxUnsentBytes) {
        FlushQueued();
        if (socket_.bytesToWrite() + size > kMaxUnsentBytes) {
            RaiseError(socket_error::kNoBufferSpace,
                       QStringLiteral("No buffer space is available"));
        }
    }
    unsent_.Queued(size, device);  // before the write: Qt may report bytes taken within it
    if (socket_.write(bytes.data(), size) != size)
        FailSend(ECONNABORTED);
    FlushQueued();
}

void TcpClientSocket::FlushQueued() {
    // Hands the system what it takes without blocking. Qt aborts the connection when the
    // system refuses the bytes; that failure belongs to this send, not to a later event.
    socket_.flush();
    if (socket_.state() != QAbstractSocket::ConnectedState || errorState_ != sckClosed)
        FailSend(ECONNABORTED);
    NoteTaken();
}

void TcpClientSocket::NoteTaken() {
    if (socket_.state() == QAbstractSocket::ConnectedState && errorState_ == sckClosed)
        unsent_.Waiting(socket_.bytesToWrite());
}

void TcpClientSocket::CheckPeer() {
    RequireConnected();
    const qintptr fd = socket_.socketDescriptor();
    if (fd < 0)
        return;
    // Asked once per burst, not per telegram: the system call costs about as much as a send.
    pollfd polled{static_cast<int>(fd), POLLRDHUP, 0};
    if (::poll(&polled, 1, 0) <= 0)
        return;
    if (polled.revents & POLLERR) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ERROR, &error, &length);
        FailSend(error != 0 ? error : ECONNRESET);
    }
    if (polled.revents & (POLLRDHUP | POLLHUP))
        FailSend(EPIPE);
}

void TcpClientSocket::FailSend(int systemError) {
    // The connection is gone: State() says so from now on, and every later send fails with
    // 40006 until the socket is closed and connected anew. What waits unsent goes with it.
    errorState_ = sckError;
    unsent_.Discarded();
    emit StateChanged();
    if (systemError == ECONNRESET) {
        RaiseError(socket_error::kConnectionReset,
                   QStringLiteral("The connection is reset by remote side"));
    }
    RaiseError(socket_error::kConnectionAborted,
               QStringLiteral("Connection is aborted due to timeout or other failure"));
}

QString TcpClientSocket::GetData(qint64 maxBytes) {
    const QByteArray bytes = maxBytes < 0 ? socket_.readAll() : socket_.read(maxBytes);
    return decoder_.decode(bytes);
}
