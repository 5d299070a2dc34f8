// Enable and PingServer: connect, log in, prove the link with a ping.
//
// Steps 1 to 6 (up to a standing connection) swallow failing socket operations: the step
// is left out and the next one runs, except that a port or host the socket refuses fails
// the connection (never an attempt at the address of an earlier connection). From the login on, a
// failing send ends Enable with its error and leaves Enabled and EnabledAt as they were. Both waits
// last at most one second on the monotonic clock and process events meanwhile, so the ping reply
// (and any host call) is handled inside them.
#include <chrono>

#include "driver/clsOutputDriver.h"
#include "link/LinkWait.h"
#include "link/MessageBoxes.h"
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

bool IsOpenOrConnected(int state) {
    return state == TcpClientSocket::sckOpen || state == TcpClientSocket::sckConnected;
}

}  // namespace

bool clsOutputDriver::Enable() {
    // Host code runs inside the waits and may release the driver; keep it alive until done.
    const rt::ComPtr<clsOutputDriver> self(this);
    TcpClientSocket& socket = frmMain::Instance().wskArtSend;

    if (!IsOpenOrConnected(socket.State())) {
        TryStep([&] { socket.Close(); });
        const bool portTaken = TryStep([&] { socket.SetRemotePort(Port); });
        const bool hostTaken = TryStep([&] { socket.SetRemoteHost(Server); });
        // A port or host the socket refuses leaves the former one in place: connecting then
        // would reach another server than the one stored. It fails like a connection that
        // cannot be made, at once (waiting could not change the outcome).
        if (portTaken && hostTaken) {
            TryStep([&] { socket.Connect(); });
            WaitUntil([&] { return socket.State() == TcpClientSocket::sckConnected; }, kWaitLimit);
        }
        if (socket.State() != TcpClientSocket::sckConnected) {
            ShowCriticalMessage(ConnectionFailureText(Server));
            TryStep([&] { socket.Close(); });
            Enabled = false;
            return false;
        }
    }

    socket.SendData(Password + QChar(u'\0'));  // the login
    if (PingServer()) {
        EnabledAt = Clock->Now();
        Enabled = true;
        return true;
    }
    ShowCriticalMessage(PingFailureText(Server));
    socket.Close();
    Enabled = false;
    return false;
}

bool clsOutputDriver::PingServer() {
    frmMain& relay = frmMain::Instance();
    TcpClientSocket& socket = relay.wskArtSend;
    if (socket.State() != TcpClientSocket::sckConnected)
        return false;
    PingAnswered = false;
    socket.SendBytes(std::string_view("99||\0", 5));
    // Called from host code inside an arrival, no DataArrival reports the reply: fetch it.
    const bool nested = relay.InsideArrival();
    WaitUntil(
        [&] {
            if (nested)
                relay.FetchArrivals();
            return PingAnswered;
        },
        kWaitLimit, nested ? kNestedPoll : std::chrono::milliseconds::zero());
    return PingAnswered;
}
