#include "link/frmMain.h"

#include <QCoreApplication>
#include <utility>

#include "driver/clsOutputDriver.h"
#include "link/LinkWait.h"

namespace {
frmMain* g_relay = nullptr;
}  // namespace

frmMain& frmMain::Instance() {
    if (!g_relay) {
        g_relay = new frmMain();
        qAddPostRoutine(&frmMain::Destroy);
    }
    return *g_relay;
}

void frmMain::Destroy() {
    // Detach first: releasing the driver may run code that asks for the relay again.
    frmMain* relay = std::exchange(g_relay, nullptr);
    delete relay;
}

frmMain::frmMain() {
    connect(&wskArtSend, &TcpClientSocket::DataArrival, this, &frmMain::wskArtSend_DataArrival);
    connect(&wskArtSend, &TcpClientSocket::StateChanged, this, [] { WakeWaits(); });
}

frmMain::~frmMain() = default;

void frmMain::SetParent(rt::ComPtr<clsOutputDriver> parent) {
    parent_ = std::move(parent);
}

void frmMain::CloseSocket() {
    wskArtSend.Close();
}

void frmMain::FetchArrivals() {
    ++arrivalDepth_;
    try {
        while (wskArtSend.BytesReceived() > 0) {
            const QString text = wskArtSend.GetData(kArrivalSliceBytes);
            // Held for the call: the driver may register another one, or be released,
            // while host code runs inside ProcessIncoming.
            const rt::ComPtr<clsOutputDriver> parent = parent_;
            if (parent)
                parent->ProcessIncoming(text);
        }
    } catch (...) {
        // An arrival must never take the host's event loop down.
    }
    --arrivalDepth_;
}

void frmMain::wskArtSend_DataArrival() {
    FetchArrivals();
    WakeWaits();
}
