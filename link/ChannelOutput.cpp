// SetChannel: a DMX level becomes set-value telegrams for the devices bound to the channel.
//
// The devices are found through the table's index by channel (table order kept), so a call
// costs a lookup, not a scan. A telegram is formatted on the stack and only when it is
// sent: a call that sends nothing builds no text and allocates nothing. Sending runs no
// events, so the table cannot change under the walk.
#include <chrono>

#include "driver/clsOutputDriver.h"
#include "link/RecordText.h"

namespace {

constexpr std::int32_t kHighestChannel = 1024;
constexpr std::chrono::seconds kDelayedStartWindow{5};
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

bool clsOutputDriver::SetChannel(std::int32_t Channel, std::int32_t Value) {
    if (Channel > kHighestChannel)
        return false;
    // After an Init that failed half-way the table is half-read (a device's channel may now
    // read 0): nothing goes out, even on a connection that still stands, until an Init
    // loads the settings completely.
    if (!Enabled || !SettingsLoaded)
        return true;
    if (DelayedStart && Clock->Now() - EnabledAt < kDelayedStartWindow)
        return false;

    const std::span<const std::int32_t> matches = Devices.SlotsOnChannel(Channel);
    if (matches.empty())
        return true;

    const std::int32_t percent = PercentOfLevel(Value);
    const std::int32_t onOff = Value >= kSwitchOnLevel ? 1 : 0;
    ServerLink::Burst burst(Link());
    TelegramDevice sentFor;  // whom each telegram is for, should it never leave
    for (const std::int32_t k : matches) {
        const VarnellDevice& device = Devices[k];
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
            sentFor.owner = DeviceTelegrams;
            sentFor.generation = Devices.Generation();
        }
        sentFor.slot = k;
        // A failure keeps LastSendVal; a telegram that waits in the socket and is thrown
        // away later makes the device forget it then.
        burst.Send(std::string_view(telegram, size), &sentFor);
        Devices.SetLastSendVal(k, v);
    }
    return true;
}
