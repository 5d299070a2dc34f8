// ProcessIncoming: frame arriving text into records, note ping replies, and hand value
// reports to the host's DMX input through the helper's Lumetra_DMXIn_SetChannel.
//
// Re-entrancy: the helper call runs host code, which may call the driver again
// (ProcessIncoming, Disable, Init, Configure). So a record is taken out of the buffer before
// it is dispatched (a nested arrival never sees it again), nothing read from the buffer or
// the table is kept across a helper call, and when the table changed during a walk the walk
// goes on over the slots themselves instead of the stale index.
//
// Failures: a helper call that fails (no such member, an error raised by the host) drops
// the rest of that report; the next records are handled as usual. A report whose numbers lie
// outside the 32-bit range is dropped. Nothing here ends the host.
#include <algorithm>

#include "driver/clsOutputDriver.h"
#include "link/ServerLink.h"

namespace {

constexpr double kLevelPerPercent = 255.0 / 100.0;  // formed first, as a double
constexpr std::u16string_view kSetChannel = u"Lumetra_DMXIn_SetChannel";

// Feeds the reported value of device k into the host. False when the call failed. held is
// the arrival's reference to the helper it called last (see ProcessIncoming).
bool FeedDevice(clsOutputDriver& driver, std::int32_t k, std::int32_t value,
                rt::ComPtr<rt::IDispatch>& held) {
    DeviceTable& devices = driver.Devices;
    const VarnellDevice& device = devices[k];
    rt::Variant level;
    if (device.Type == typeDimmer) {
        const std::int32_t percent = std::clamp(value, 0, 100);
        level = rt::Variant::FromR8(kLevelPerPercent * percent);
    } else if (device.Type == typeSwitch) {
        level = rt::Variant::FromI2(value > 0 ? 255 : 0);
    } else {
        return true;  // passed over
    }
    const std::int32_t channel = device.DMXChannel;
    std::int32_t channelArg = channel;  // the host may write through the reference
    rt::Variant args[2] = {rt::Variant::RefI4(&channelArg), std::move(level)};

    // Held for the call: a nested Init may replace the helper while it runs. The call goes
    // to the driver's helper of this moment; the arrival's reference is renewed only when
    // that is another object, so a stream of reports costs no reference counting.
    if (!driver.PluginHelper)
        return false;
    if (held.Get() != driver.PluginHelper.Get())
        held = driver.PluginHelper;
    const std::uint64_t generation = devices.Generation();
    rt::HResult hr = rt::kFail;
    rt::ErrorInfo error;
    try {
        hr = rt::CallByName(held.Get(), kSetChannel, args, nullptr, &error);
    } catch (...) {
        hr = rt::kFail;
    }
    if (channelArg != channel && devices.Generation() == generation && k <= devices.UpperBound()) {
        devices.Edit(k).DMXChannel = channelArg;
    }
    return rt::Succeeded(hr);
}

void DeliverReport(clsOutputDriver& driver, std::int32_t groupAddress, std::int32_t value,
                   rt::ComPtr<rt::IDispatch>& held) {
    // A table that an Init failed to read completely maps reports to the wrong channels.
    if (!driver.PluginHelper || !driver.SettingsLoaded)
        return;
    DeviceTable& devices = driver.Devices;
    const std::int32_t n = devices.UpperBound();
    const std::uint64_t generation = devices.Generation();

    const std::span<const std::int32_t> matches = devices.SlotsWithGroupAddress(groupAddress);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const std::int32_t k = matches[i];
        if (!FeedDevice(driver, k, value, held))
            return;
        if (devices.Generation() != generation) {
            // The table changed under the walk (host code edited or replaced it): go on
            // over the slots after k that still exist, reading them directly.
            for (std::int32_t j = k + 1; j <= std::min(n, devices.UpperBound()); ++j) {
                if (devices[j].GroupAddress != groupAddress)
                    continue;
                if (!FeedDevice(driver, j, value, held))
                    return;
            }
            return;
        }
        // Same generation: the table was neither changed nor replaced (every change and
        // every assignment takes a new generation), so the span is still the table's own.
    }
}

}  // namespace

void clsOutputDriver::ProcessIncoming(QStringView NewData) {
    // Host code runs inside the helper calls and may release the driver.
    const rt::ComPtr<clsOutputDriver> self(this);
    // The helper called last, kept alive while this arrival may still call it.
    rt::ComPtr<rt::IDispatch> heldHelper;
    ServerLink::Arrival arrival(link_, NewData);
    IncomingRecord record;
    while (arrival.TakeRecord(&record)) {
        switch (record.kind) {
            case IncomingRecord::Kind::PingReply:
                link_.NotePingReply();
                break;
            case IncomingRecord::Kind::ValueReport:
                DeliverReport(*this, record.groupAddress, record.value, heldHelper);
                break;
            case IncomingRecord::Kind::Ignored:
                break;
        }
    }
}
