// A driver's link to the home-automation server: connecting, logging in and proving the link
// with a ping (each wait at most one second), sending telegrams, and taking what arrives and
// framing it into records.
//
// Sharing: the socket, wskArtSend, is owned by the relay frmMain that whoever composes the link
// hands it (the module's drivers all get frmMain::Instance(), so every driver of a process talks
// over one connection; a test hands in a relay of its own). The relay hands each arrival to the
// receiver registered last (RegisterWithRelay), with the number of the connection it came from
// (the receiver tells its link: TextFromConnection). What belongs to a link alone is its receive
// buffer (text not yet framed into records) and its ping-answered flag: a ping reply counts for
// the link whose receiver the relay serves when it arrives.
//
// Lifecycle: a member of its receiver (the driver), made with it; making it touches neither
// the socket nor the relay, which must outlive it. GUI thread only. The waits (Connect,
// PingServer) process pending events, so host code, arrivals included, runs nested inside
// them; the caller keeps the link's owner alive across them.
//
// Failures:
// - Connect, Close, State and ConnectionStands never throw: a socket operation that fails
//   is left out, and what counts is the state afterwards. A port or host the socket refuses
//   (a port outside 1..65535) fails the connection at once, without an attempt at the
//   address of an earlier connection.
// - LogIn, PingServer and Burst::Send throw PluginError from the socket: 40006 when not
//   connected, 10054 / 10053 when the system refuses the bytes (the server reset or closed the
//   connection; from then on the connection counts as gone and every send fails with 40006
//   until Close and Connect), 10055 when more than 1 MiB would wait unsent (a server that does
//   not read; the host is never blocked). A failed send leaves nothing half-recorded.
// - A telegram that waited unsent in the socket when the connection ended (Close, a server
//   that dropped or reset it) never left: it goes back to its owner (UnsentTelegrams), which
//   sends it again on a later connection.
// - Framing bounds a record to ReceiveBuffer::kMaxRecordChars characters; a record never spans
//   two connections (see ReceiveBuffer).
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <string_view>

#include "link/ArrivalReceiver.h"
#include "link/ReceiveBuffer.h"
#include "link/RecordText.h"
#include "link/UnsentTelegrams.h"
#include "runtime/Unknown.h"

class TcpClientSocket;
class frmMain;

class ServerLink {
  public:
    // relay: owns the socket this link sends over and relays its arrivals.
    explicit ServerLink(frmMain& relay) : relay_(relay) {}
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    // ---- The connection ----

    // The socket's state in TcpClientSocket's numbering: 1 open, 7 connected, any other value
    // not connected.
    int State() const;
    bool IsOpenOrConnected() const;
    // Closes the socket, then connects to server:port and waits until the connection stands,
    // at most one second. Answers whether it stands afterwards (a refusal shows only when the
    // whole wait has passed).
    bool Connect(const QString& server, std::int32_t port);
    // Ends any connection or connection attempt; harmless when closed.
    void Close();
    // True while the connection stands and the system knows of no close or reset by the
    // server (it asks the system; nothing is sent). Once false, the connection counts as gone,
    // as after a refused send.
    bool ConnectionStands();

    // ---- Login and ping ----

    // Sends the login record: the password in the locale's character set and a NUL.
    void LogIn(const QString& password);
    // Without a connection, answers False and sends nothing. Otherwise forgets the last ping
    // reply, sends the ping record "99||", waits until a reply is noted (at most one second)
    // and answers whether one was. Called from host code inside an arrival (where no further
    // arrival is reported until the outer one returns), it fetches arrivals itself meanwhile.
    bool PingServer();

    // Whether a ping reply was noted since the last ping (or ForgetPingReply).
    bool PingAnswered() const { return pingAnswered_; }
    // A ping reply arrived: noted, and every running wait tests its condition again.
    void NotePingReply();
    // Forgets a noted reply, as PingServer does before its ping (for callers that wait for
    // the next reply themselves).
    void ForgetPingReply() { pingAnswered_ = false; }

    // ---- Telegrams ----

    // Throws PluginError 40006, as a send does, unless the connection stands (as far as the
    // socket knows; it asks the system nothing).
    void RequireConnected() const;

    // The telegrams of one call, sent in order. The first Send asks the system once whether
    // the server is still there (one system call per burst, not per telegram); each Send hands
    // the bytes to the system at once, or lets them wait in the socket's buffer within the
    // bound. A Burst lives on the caller's stack for the one call.
    class Burst {
      public:
        // The burst goes over link's socket.
        explicit Burst(ServerLink& link);
        // device: whom the telegram is for, told should it never leave.
        void Send(std::string_view telegram, const TelegramDevice* device);

      private:
        TcpClientSocket& socket_;
        bool peerChecked_ = false;
    };

    // ---- Arrivals ----

    // Makes owner, whose link this is, the relay's receiver of every arrival from now on,
    // replacing the one before; the relay holds a counted reference to it.
    void RegisterWithRelay(rt::ComPtr<ArrivalReceiver> owner);
    // The text the relay hands over next comes from connection number `connection`; an
    // unfinished record of another connection is dropped (see ReceiveBuffer::FromConnection).
    void TextFromConnection(std::uint64_t connection) noexcept {
        buffer_.FromConnection(connection);
    }
    // The text held, for tests and benchmarks.
    const ReceiveBuffer& Buffer() const { return buffer_; }

    // One arrival being framed, on the stack of whoever handles it:
    //     ServerLink::Arrival arrival(link, text);   // text must outlive the Arrival
    //     IncomingRecord record;
    //     while (arrival.TakeRecord(&record)) { ... }
    // Records are taken in the order they arrived, text held from earlier arrivals first. A
    // record is out of the buffer before the caller sees it, so an arrival nested in its
    // handling never sees it again. What is left unfinished stays held when the Arrival ends,
    // however it ends.
    class Arrival {
      public:
        Arrival(ServerLink& link, QStringView text) : buffer_(link.buffer_) {
            buffer_.BeginArrival(text);
        }
        ~Arrival() { buffer_.EndArrival(); }
        Arrival(const Arrival&) = delete;
        Arrival& operator=(const Arrival&) = delete;

        // The next complete record, read (ParseRecord); false when none is left.
        bool TakeRecord(IncomingRecord* record) {
            QStringView text;
            if (!buffer_.TakeRecord(&text))
                return false;
            *record = ParseRecord(text);
            return true;
        }

      private:
        ReceiveBuffer& buffer_;
    };

  private:
    TcpClientSocket& Socket() const;

    frmMain& relay_;
    ReceiveBuffer buffer_;
    bool pingAnswered_ = false;
};
