#include "link/ChannelOutput.h"

#include <span>
#include <string_view>

#include "link/RecordText.h"

namespace {

constexpr std::int32_t kSwitchOnLevel = 128;

// The dimmer value of a level: (100 / 255) x Value in double precision, the factor formed
// first, rounded half to even. For every 32-bit level that is the integer nearest to the
// exact quotient 100 x Value / 255: the quotient is never a half (255 is odd) and lies at
// least 1/510 away from one, far beyond the double's rounding error at this size. So it is
// computed exactly in integers, floor((200 x Value + 255) / 510), without the floating-point
// rounding (checked against it for all 2^32 levels).
std::int32_t PercentOfLevel(std::int32_t value) {
    const std::int64_t numerator = 200 * std::int64_t{value} + 255;
    std::int64_t percent = numerator / 510;
    if (numerator % 510 < 0)
        --percent;  // division rounds toward zero; the rule needs the floor
    return static_cast<std::int32_t>(percent);
}

}  // namespace

ChannelOutput::ChannelOutput(DeviceTable& devices, ServerLink& link, const MonotonicClock& clock)
    : devices_(devices),
      link_(link),
      clock_(clock),
      telegrams_(std::make_shared<TelegramOwner>(devices)) {}

void ChannelOutput::Send(std::int32_t Channel, std::int32_t Value) {
    const std::span<const std::int32_t> matches = devices_.SlotsOnChannel(Channel);
    if (matches.empty())
        return;

    const std::int32_t percent = PercentOfLevel(Value);
    const std::int32_t onOff = Value >= kSwitchOnLevel ? 1 : 0;
    ServerLink::Burst burst(link_);
    TelegramDevice sentFor;  // whom each telegram is for, should it never leave
    for (const std::int32_t k : matches) {
        const VarnellDevice& device = devices_[k];
        std::int32_t v;
        if (device.Type == typeDimmer) {
            v = percent;
        } else if (device.Type == typeSwitch) {
            v = onOff;
        } else {
            continue;
        }
        if (v == device.LastSendVal)
            continue;

        char telegram[kMaxSetValueBytes];
        const std::size_t size = FormatSetValue(telegram, device.GroupAddress, v);
        if (!sentFor.owner) {
            sentFor.owner = telegrams_;
            sentFor.generation = devices_.Generation();
        }
        sentFor.slot = k;
        // A failure keeps LastSendVal; a telegram that waits in the socket and is thrown
        // away later makes the device forget it then.
        burst.Send(std::string_view(telegram, size), &sentFor);
        devices_.SetLastSendVal(k, v);
    }
}
