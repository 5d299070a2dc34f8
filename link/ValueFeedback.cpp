#include "link/ValueFeedback.h"

#include <algorithm>
#include <span>

#include "link/RecordText.h"

namespace {

constexpr double kLevelPerPercent = 255.0 / 100.0;  // formed first, as a double
constexpr std::u16string_view kSetChannel = u"Lumetra_DMXIn_SetChannel";

}  // namespace

void ValueFeedback::ProcessIncoming(QStringView NewData) {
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
                DeliverReport(record.groupAddress, record.value, heldHelper);
                break;
            case IncomingRecord::Kind::Ignored:
                break;
        }
    }
}

void ValueFeedback::DeliverReport(std::int32_t groupAddress, std::int32_t value,
                                  rt::ComPtr<rt::IDispatch>& held) {
    // A table that an Init failed to read completely maps reports to the wrong channels.
    if (!helper_ || !tableComplete_)
        return;
    const std::int32_t n = devices_.UpperBound();
    const std::uint64_t generation = devices_.Generation();

    const std::span<const std::int32_t> matches = devices_.SlotsWithGroupAddress(groupAddress);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const std::int32_t k = matches[i];
        if (!FeedDevice(k, value, held))
            return;
        if (devices_.Generation() != generation) {
            // The table changed under the walk (host code edited or replaced it): go on
            // over the slots after k that still exist, reading them directly.
            for (std::int32_t j = k + 1; j <= std::min(n, devices_.UpperBound()); ++j) {
                if (devices_[j].GroupAddress != groupAddress)
                    continue;
                if (!FeedDevice(j, value, held))
                    return;
            }
            return;
        }
        // Same generation: the table was neither changed nor replaced (every change and
        // every assignment takes a new generation), so the span is still the table's own.
    }
}

// Feeds the reported value of device k into the host. False when the call failed. held is
// the arrival's reference to the helper it called last (see ProcessIncoming).
bool ValueFeedback::FeedDevice(std::int32_t k, std::int32_t value,
                               rt::ComPtr<rt::IDispatch>& held) {
    const VarnellDevice& device = devices_[k];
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
    // to the helper of this moment; the arrival's reference is renewed only when that is
    // another object, so a stream of reports costs no reference counting.
    if (!helper_)
        return false;
    if (held.Get() != helper_.Get())
        held = helper_;
    const std::uint64_t generation = devices_.Generation();
    rt::HResult hr = rt::kFail;
    rt::ErrorInfo error;
    try {
        hr = rt::CallByName(held.Get(), kSetChannel, args, nullptr, &error);
    } catch (...) {
        hr = rt::kFail;
    }
    if (channelArg != channel && devices_.Generation() == generation &&
        k <= devices_.UpperBound()) {
        devices_.Edit(k).DMXChannel = channelArg;
    }
    return rt::Succeeded(hr);
}
