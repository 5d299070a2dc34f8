#include "link/frmMain.h"

#include <QCoreApplication>
#include <cstdint>
#include <optional>
#include <utility>

#include "link/LinkWait.h"
#include "runtime/ModuleState.h"

namespace {
frmMain* g_relay = nullptr;

// The references a ComObject holds, read the way its interface allows.
std::uint32_t References(rt::IUnknown& object) {
    object.AddRef();
    return object.Release();
}
}  // namespace

// The relay as the module's resident: it keeps the registered receiver (a driver) alive, and Qt
// holds its post routine and its objects, all of them code of this module.
class RelayResident final : public rt::module::Resident {
  public:
    std::optional<long> ObjectsHeldAlone() const override {
        if (!g_relay)
            return 0;
        if (g_relay->InsideArrival())
            return std::nullopt;  // its handler is on the stack
        const rt::ComPtr<ArrivalReceiver>& parent = g_relay->CurrentParent();
        return parent && References(*parent.Get()) == 1 ? 1 : 0;
    }
    void TearDown() override {
        qRemovePostRoutine(&frmMain::Destroy);
        frmMain::Destroy();
    }
};

namespace {
RelayResident g_resident;
}  // namespace

frmMain& frmMain::Instance() {
    if (!g_relay) {
        g_relay = new frmMain();
        qAddPostRoutine(&frmMain::Destroy);
        rt::module::AddResident(&g_resident);
    }
    return *g_relay;
}

void frmMain::Destroy() {
    // Detach first: releasing the receiver may run code that asks for the relay again.
    rt::module::RemoveResident(&g_resident);
    frmMain* relay = std::exchange(g_relay, nullptr);
    delete relay;
}

frmMain::frmMain() {
    connect(&wskArtSend, &TcpClientSocket::DataArrival, this, &frmMain::wskArtSend_DataArrival);
    connect(&wskArtSend, &TcpClientSocket::StateChanged, this, [] { WakeWaits(); });
}

frmMain::~frmMain() = default;

void frmMain::SetParent(rt::ComPtr<ArrivalReceiver> parent) {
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
            // Held for the call: the receiver may register another one, or be released,
            // while host code runs inside ProcessIncoming.
            const rt::ComPtr<ArrivalReceiver> parent = parent_;
            if (parent)
                parent->ProcessArrival(wskArtSend.ConnectionNumber(), text);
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
