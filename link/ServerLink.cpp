#include "link/ServerLink.h"

#include <chrono>

#include "link/LinkWait.h"
#include "link/TcpClientSocket.h"
#include "link/frmMain.h"
#include "model/PluginError.h"

namespace {

constexpr std::chrono::milliseconds kWaitLimit{1000};
// How often a ping wait nested inside the relay's arrival handler fetches arrivals itself.
constexpr std::chrono::milliseconds kNestedPoll{5};

// Runs one step of the connection phase, leaving it out when it fails. False when it failed.
template <class Step>
bool TryStep(Step step) {
    try {
        step();
        return true;
    } catch (const PluginError&) {
        return false;
    }
}

}  // namespace

TcpClientSocket& ServerLink::Socket() const {
    return relay_.wskArtSend;
}

int ServerLink::State() const {
    return Socket().State();
}

bool ServerLink::IsOpenOrConnected() const {
    const int state = State();
    return state == TcpClientSocket::sckOpen || state == TcpClientSocket::sckConnected;
}

bool ServerLink::Connect(const QString& server, std::int32_t port) {
    TcpClientSocket& socket = Socket();
    TryStep([&] { socket.Close(); });
    const bool portTaken = TryStep([&] { socket.SetRemotePort(port); });
    const bool hostTaken = TryStep([&] { socket.SetRemoteHost(server); });
    // A port or host the socket refuses leaves the former one in place: connecting then would
    // reach another server than the one asked for. It fails like a connection that cannot be
    // made, at once (waiting could not change the outcome).
    if (portTaken && hostTaken) {
        TryStep([&] { socket.Connect(); });
        WaitUntil([&] { return socket.State() == TcpClientSocket::sckConnected; }, kWaitLimit);
    }
    return socket.State() == TcpClientSocket::sckConnected;
}

void ServerLink::Close() {
    relay_.CloseSocket();
}

bool ServerLink::ConnectionStands() {
    TcpClientSocket& socket = Socket();
    if (socket.State() != TcpClientSocket::sckConnected)
        return false;
    // The same question a send asks first, so a server that closed or reset the connection
    // while no event was handled is seen here too; the connection then counts as gone, as
    // after a refused send.
    try {
        socket.CheckPeer();
    } catch (const PluginError&) {
        return false;
    }
    return true;
}

void ServerLink::LogIn(const QString& password) {
    Socket().SendData(password + QChar(u'\0'));
}

bool ServerLink::PingServer() {
    frmMain& relay = relay_;
    TcpClientSocket& socket = relay.wskArtSend;
    if (socket.State() != TcpClientSocket::sckConnected)
        return false;
    pingAnswered_ = false;
    socket.SendBytes(std::string_view("99||\0", 5));
    // Called from host code inside an arrival, no DataArrival reports the reply: fetch it.
    const bool nested = relay.InsideArrival();
    WaitUntil(
        [&] {
            if (nested)
                relay.FetchArrivals();
            return pingAnswered_;
        },
        kWaitLimit, nested ? kNestedPoll : std::chrono::milliseconds::zero());
    return pingAnswered_;
}

void ServerLink::NotePingReply() {
    pingAnswered_ = true;
    WakeWaits();
}

void ServerLink::RequireConnected() const {
    Socket().RequireConnected();
}

ServerLink::Burst::Burst(ServerLink& link) : socket_(link.Socket()) {}

void ServerLink::Burst::Send(std::string_view telegram, const TelegramDevice* device) {
    if (!peerChecked_) {
        socket_.CheckPeer();  // once for the call's burst of telegrams
        peerChecked_ = true;
    }
    socket_.SendBytes(telegram, device);
}

void ServerLink::RegisterWithRelay(rt::ComPtr<ArrivalReceiver> owner) {
    relay_.SetParent(std::move(owner));
}
