// The TCP client socket the relay owns (wskArtSend): the operations the connection logic
// relies on, in the numbering of the socket control the plug-in was designed around.
//
// Ownership: owned by a relay (frmMain); lives on the GUI thread and raises its
// signals there, while events are processed. Text goes out and comes in in the locale's
// character set; the decoder is kept across arrivals, so a character whose bytes are split
// between two arrivals is decoded whole. Nothing here blocks.
//
// Errors: the operations that can fail throw PluginError (RaiseError):
//   380   "Invalid property value": a RemotePort outside 1..65535 (the former port stays);
//   40006 "Wrong protocol or connection state for the requested transaction or request":
//         SendData while State() is not connected (7);
//   40020 "Invalid operation at current state": Connect while not closed;
//   10055 "No buffer space is available": SendData while more than kMaxUnsentBytes would
//         wait to be written (the server does not read; the host is never blocked);
//   10054 "The connection is reset by remote side": the system refused the bytes because
//         the server reset the connection (seen at the send, before any event told of it);
//   10053 "Connection is aborted due to timeout or other failure": the system refused the
//         bytes otherwise, or the server had closed the connection.
// A refused send leaves nothing half-recorded: State() answers sckError from then on, so
// every later send fails with 40006 until Close and Connect.
//
// Unsent telegrams: what the system does not take at once waits in the socket's own buffer.
// Close and a lost connection throw it away; the telegrams that were still waiting then go
// back to their owner (UnsentTelegrams), which sends them on a later connection.
//
// Every connection sends without delay (TCP_NODELAY): a telegram leaves at once instead of
// waiting for the acknowledgement of the one before. Qt's read buffer holds at most
// kReadBufferBytes: what the server sends beyond it stays in the system (which bounds it)
// until GetData makes room, so a flood never grows memory past that.
#pragma once

#include <QObject>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringView>
#include <QTcpSocket>
#include <cstdint>
#include <string_view>

#include "link/UnsentTelegrams.h"

class TcpClientSocket final : public QObject {
    Q_OBJECT

  public:
    // State numbers; every value but sckConnected counts as not connected for sending.
    enum : int {
        sckClosed = 0,
        sckOpen = 1,
        sckListening = 2,
        sckConnectionPending = 3,
        sckResolvingHost = 4,
        sckHostResolved = 5,
        sckConnecting = 6,
        sckConnected = 7,
        sckClosing = 8,  // the peer closed the connection
        sckError = 9,
    };

    // Bytes allowed to wait in the socket's write buffer (beyond what the system took).
    static constexpr qint64 kMaxUnsentBytes = 1 << 20;
    // Received bytes held by the socket at most, before GetData fetches them.
    static constexpr qint64 kReadBufferBytes = 64 * 1024;

    explicit TcpClientSocket(QObject* parent = nullptr);
    // The socket's signals stop reaching this object first: closing the socket on the way
    // out must not touch members already destroyed.
    ~TcpClientSocket() override;

    int State() const;
    // Ends any connection or attempt; unsent and unfetched bytes are dropped. Harmless
    // when closed.
    void Close();

    QString RemoteHost() const { return remoteHost_; }
    void SetRemoteHost(const QString& host);
    std::int32_t RemotePort() const { return remotePort_; }
    void SetRemotePort(std::int32_t port);

    // Starts connecting and returns at once; State() becomes sckConnected later. Every call
    // begins a new byte stream with a number of its own (ConnectionNumber).
    void Connect();
    // The number of the connection begun last: 1 for the first, one more for each Connect;
    // 0 before the first. What GetData returns comes from this connection.
    std::uint64_t ConnectionNumber() const { return connectionNumber_; }

    // Throws 40006 unless State() is sckConnected, as a send does.
    void RequireConnected() const;
    // Fails like a refused send (10054, 10053) when the system already knows that the
    // server reset or closed the connection, which no event has reported yet: after a close
    // the system would still take bytes, and they would be lost. 40006 when not connected.
    void CheckPeer();

    // Checks the peer, converts the text and hands all of its bytes to the connection, in
    // order.
    void SendData(QStringView text);
    // Hands bytes that are already in the character set (ASCII telegrams) to the
    // connection. It does not check the peer: a caller sending a burst checks once first.
    // device: whom a telegram is for, told when the telegram is thrown away unsent.
    void SendBytes(std::string_view bytes, const TelegramDevice* device = nullptr);
    // Bytes handed over that the system has not taken yet (waiting in the socket's buffer).
    qint64 BytesUnsent() const { return socket_.bytesToWrite(); }

    // Received text not yet fetched, at most maxBytes bytes of it (all when negative); the
    // bytes are removed from the socket.
    QString GetData(qint64 maxBytes = -1);
    qint64 BytesReceived() const { return socket_.bytesAvailable(); }

  signals:
    // Bytes have arrived (raised on the GUI thread while events are processed).
    void DataArrival(qint64 bytesTotal);
    // State() may have changed.
    void StateChanged();

  private:
    void FlushQueued();
    // Drops from the list of unsent telegrams what the system has taken (only while the
    // connection stands: a socket that failed may have emptied its buffer already).
    void NoteTaken();
    [[noreturn]] void FailSend(int systemError);

    QTcpSocket socket_;
    QString remoteHost_;
    std::int32_t remotePort_ = 0;
    int errorState_ = sckClosed;  // sckClosing or sckError once the connection failed
    std::uint64_t connectionNumber_ = 0;
    UnsentTelegrams unsent_;
    QStringEncoder encoder_;
    QStringDecoder decoder_;
};
