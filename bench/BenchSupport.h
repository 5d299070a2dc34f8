// What the benchmarks share: the host's helper object that does nothing, and a driver as
// Init would leave it, built without the settings store.
//
// Ownership: the helper and the driver are reference-counted objects held by the benchmark
// that makes them. GUI thread only (the driver and the relay it registers with).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/BenchGuard.h"
#include "driver/clsOutputDriver.h"
#include "link/frmMain.h"
#include "runtime/ComObject.h"
#include "runtime/Dispatch.h"

// The host's helper: Lumetra_DMXIn_SetChannel, found by name like any late-bound member,
// does nothing but count the call. The name is matched without regard to case, as late
// binding requires, with the name as spelled first (a plain comparison), so that the
// figures show the driver's cost rather than a slow lookup in the host.
class DoNothingHelper final : public rt::ComObject<rt::IDispatch> {
  public:
    static constexpr std::u16string_view kMember = u"Lumetra_DMXIn_SetChannel";

    rt::HResult GetIdOfName(std::u16string_view name, rt::DispId* id) override {
        const bool spelled = name.size() == kMember.size() &&
                             std::memcmp(name.data(), kMember.data(), name.size() * 2) == 0;
        if (!spelled && !rt::EqualsIgnoringCase(name, kMember))
            return rt::kUnknownName;
        *id = 1;
        return rt::kOk;
    }
    rt::HResult Invoke(rt::DispId id, std::span<rt::Variant>, rt::Variant*,
                       rt::ErrorInfo*) override {
        if (id != 1)
            return rt::kMemberNotFound;
        ++calls;
        return rt::kOk;
    }
    std::uint64_t calls = 0;
};

struct BenchDevice {
    std::int32_t groupAddress;
    std::int32_t type;
    std::int32_t channel;
    std::int32_t lastSendVal = -1;
};

// A driver holding the devices, Server 127.0.0.1 and the port, DelayedStart off, the
// helper (if any), registered with the relay so that arrivals reach it.
inline rt::ComPtr<clsOutputDriver> MakeBenchDriver(const std::vector<BenchDevice>& devices,
                                                   std::uint16_t port = 0,
                                                   rt::ComPtr<rt::IDispatch> helper = {}) {
    auto driver = rt::MakeObject<clsOutputDriver>();
    driver->Server = QStringLiteral("127.0.0.1");
    driver->Port = port;
    driver->Password = QStringLiteral("secret");
    driver->DelayedStart = false;
    driver->Devices = DeviceTable(static_cast<std::int32_t>(devices.size()));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        VarnellDevice& d = driver->Devices.Edit(static_cast<std::int32_t>(i + 1));
        d.Name = QStringLiteral("Device %1").arg(i + 1);
        d.GroupAddress = devices[i].groupAddress;
        d.Type = devices[i].type;
        d.DMXChannel = devices[i].channel;
        d.LastSendVal = devices[i].lastSendVal;
    }
    driver->SettingsLoaded = true;  // the fields above stand for a complete Init
    driver->PluginHelper = std::move(helper);
    frmMain::Instance().SetParent(driver);
    return driver;
}
