#include "link/ChannelOutput.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "link/RecordText.h"
#include "model/PluginError.h"

namespace {

constexpr std::int32_t kSwitchOnLevel = 128;
// The system has no room for the bytes yet (the server does not read): back-pressure, not a
// lost connection.
constexpr std::int32_t kNoBufferSpace = 10055;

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

// What a level gives the device (a dimmer its percentage, a switch its on/off value), when
// that differs from the value last sent to it; nothing for other types, which are passed over.
std::optional<std::int32_t> ValueToSend(const VarnellDevice& device, std::int32_t percent,
                                        std::int32_t onOff) {
    std::optional<std::int32_t> value;
    if (device.Type == typeDimmer)
        value = percent;
    else if (device.Type == typeSwitch)
        value = onOff;
    if (value == device.LastSendVal)
        return std::nullopt;
    return value;
}

}  // namespace

ChannelOutput::ChannelOutput(DeviceTable& devices, ServerLink& link, const MonotonicClock& clock)
    : devices_(devices),
      link_(link),
      clock_(clock),
      telegrams_(std::make_shared<TelegramOwner>(devices)) {
    timer_.setSingleShot(true);
    // A coarse timer may fire early and find the window still full.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { SendWaiting(); });
}

void ChannelOutput::Send(std::int32_t Channel, std::int32_t Value) {
    const std::span<const std::int32_t> matches = devices_.SlotsOnChannel(Channel);
    if (matches.empty())
        return;

    const std::int32_t percent = PercentOfLevel(Value);
    const std::int32_t onOff = Value >= kSwitchOnLevel ? 1 : 0;
    if (limit_.Limited() || limit_.WaitingCount() != 0) {
        SendPaced(matches, percent, onOff);
        return;
    }
    ServerLink::Burst burst(link_);
    TelegramDevice sentFor;  // whom each telegram is for, should it never leave
    for (const std::int32_t k : matches) {
        const VarnellDevice& device = devices_[k];
        const std::optional<std::int32_t> value = ValueToSend(device, percent, onOff);
        if (!value)
            continue;
        const std::int32_t v = *value;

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

void ChannelOutput::SendPaced(std::span<const std::int32_t> matches, std::int32_t percent,
                              std::int32_t onOff) {
    const MonotonicClock::time_point now = clock_.Now();
    ServerLink::Burst burst(link_);
    TelegramDevice sentFor;
    bool connectionChecked = false;
    for (const std::int32_t k : matches) {
        const VarnellDevice& device = devices_[k];
        const std::optional<std::int32_t> value = ValueToSend(device, percent, onOff);
        if (!value)
            continue;
        const std::int32_t v = *value;

        // Nobody jumps the line: a telegram leaves at once only when none waits.
        if (limit_.WaitingCount() == 0 && limit_.HasRoom(now)) {
            char telegram[kMaxSetValueBytes];
            const std::size_t size = FormatSetValue(telegram, device.GroupAddress, v);
            if (!sentFor.owner)
                sentFor.owner = telegrams_;
            sentFor.generation = devices_.Generation();
            sentFor.slot = k;
            burst.Send(std::string_view(telegram, size), &sentFor);
            // Counted from when it has left, not from when the call began: a window measured
            // from an earlier moment would let the next telegrams go that much too soon.
            limit_.Sent(clock_.Now());
            devices_.SetLastSendVal(k, v);
            continue;
        }
        // A value that waits is accepted only while it can leave later: a connection that
        // is gone fails the call as a send would.
        if (!connectionChecked) {
            link_.RequireConnected();
            connectionChecked = true;
        }
        limit_.Wait({k, devices_.Generation(), device.GroupAddress, v});
        devices_.SetLastSendVal(k, v);
        if (!timer_.isActive())
            ArmTimer();
    }
}

void ChannelOutput::SendWaiting() {
    try {
        ServerLink::Burst burst(link_);
        TelegramDevice sentFor;
        sentFor.owner = telegrams_;
        while (const TelegramRateLimit::Telegram* waiting = limit_.Due(clock_.Now())) {
            char telegram[kMaxSetValueBytes];
            const std::size_t size =
                FormatSetValue(telegram, waiting->groupAddress, waiting->value);
            sentFor.slot = waiting->slot;
            sentFor.generation = waiting->generation;
            burst.Send(std::string_view(telegram, size), &sentFor);
            limit_.LeftAt(clock_.Now());  // from when it has left, as above
        }
    } catch (const PluginError& error) {
        if (error.number == kNoBufferSpace) {
            timer_.start(kBackPressureRetry);
            return;
        }
        // Refused or not connected: the link counts the connection as gone (later calls fail
        // with 40006), and nothing that waits can leave on it.
        Discard();
        return;
    }
    ArmTimer();
}

void ChannelOutput::ArmTimer() {
    if (limit_.WaitingCount() == 0) {
        timer_.stop();
        return;
    }
    const MonotonicClock::time_point now = clock_.Now();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(limit_.NextRoom(now) - now);
    timer_.start(std::max(wait, std::chrono::milliseconds::zero()));
}

void ChannelOutput::SetRate(std::int32_t perSecond) {
    limit_.SetRate(perSecond);
    ArmTimer();
}

void ChannelOutput::Discard() noexcept {
    timer_.stop();
    limit_.DropAll([this](const TelegramRateLimit::Telegram& telegram) {
        telegrams_->Unsent(telegram.slot, telegram.generation);
    });
}
