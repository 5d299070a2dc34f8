#include "link/ChannelOutput.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "link/RecordText.h"
#include "link/SocketErrors.h"
#include "model/PluginError.h"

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

// The socket's way back to this output, for telegrams it threw away unsent.
class ChannelOutput::Returns final : public TelegramOwner {
  public:
    explicit Returns(ChannelOutput& output) : output_(output) {}
    void Unsent(const DeviceTelegram& telegram) noexcept override { output_.Returned(telegram); }

  private:
    ChannelOutput& output_;
};

ChannelOutput::ChannelOutput(DeviceTable& devices, ServerLink& link, const MonotonicClock& clock)
    : devices_(devices), link_(link), clock_(clock), telegrams_(std::make_shared<Returns>(*this)) {
    timer_.setSingleShot(true);
    // A coarse timer may fire early and find the window still full.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { SendWaiting(); });
}

void ChannelOutput::Send(std::int32_t Channel, std::int32_t Value) {
    const std::span<const std::int32_t> matches = devices_.SlotsOnChannel(Channel);
    if (matches.empty())
        return;
    TakeBackReturned();

    const std::int32_t percent = PercentOfLevel(Value);
    const std::int32_t onOff = Value >= kSwitchOnLevel ? 1 : 0;
    // Unpaced and nothing waiting: every telegram leaves at once, without reading the clock.
    const bool paced = held_ || limit_.Limited() || limit_.WaitingCount() != 0;
    const MonotonicClock::time_point now = paced ? clock_.Now() : MonotonicClock::time_point{};
    ServerLink::Burst burst(link_);
    bool connectionChecked = false;
    for (const std::int32_t k : matches) {
        const VarnellDevice& device = devices_[k];
        const std::optional<std::int32_t> value = ValueToSend(device, percent, onOff);
        if (!value)
            continue;
        const DeviceTelegram telegram{k, devices_.Generation(), device.GroupAddress, *value,
                                      device.Type};

        // Nobody jumps the line: a telegram leaves at once only when none waits.
        if (!paced ||
            (!held_ && now >= holdUntil_ && limit_.WaitingCount() == 0 && limit_.HasRoom(now))) {
            Transmit(burst, telegram);
            // Counted from when it has left, not from when the call began: a window measured
            // from an earlier moment would let the next telegrams go that much too soon.
            if (limit_.Limited())
                limit_.Sent(clock_.Now());
            continue;
        }
        // A value that waits is accepted only while it can leave later: a connection that
        // is gone fails the call as a send would.
        if (!connectionChecked) {
            link_.RequireConnected();
            connectionChecked = true;
        }
        limit_.Wait(telegram);
        devices_.SetLastSendVal(k, telegram.value);
        if (!timer_.isActive())
            ArmTimer();
    }
}

void ChannelOutput::Transmit(ServerLink::Burst& burst, const DeviceTelegram& telegram) {
    char text[kMaxSetValueBytes];
    const std::size_t size = FormatSetValue(text, telegram.groupAddress, telegram.value);
    // A failure keeps LastSendVal; a telegram that waits in the socket and is thrown away
    // later comes back (Returned).
    const TelegramDevice device{telegrams_, telegram};
    burst.Send(std::string_view(text, size), &device);
    if (telegram.generation == devices_.Generation())
        devices_.SetLastSendVal(telegram.slot, telegram.value);
}

void ChannelOutput::SendWaiting() {
    TakeBackReturned();
    if (held_)
        return;
    if (clock_.Now() < holdUntil_) {
        ArmTimer();
        return;
    }
    try {
        ServerLink::Burst burst(link_);
        while (const TelegramRateLimit::Telegram* waiting = limit_.Due(clock_.Now())) {
            Transmit(burst, *waiting);
            limit_.LeftAt(clock_.Now());  // from when it has left, as above
        }
    } catch (const PluginError& error) {
        if (socket_error::IsBackPressure(error.number)) {
            // The server does not read yet: not a lost connection.
            timer_.start(kBackPressureRetry);
            return;
        }
        // Refused or not connected: the link counts the connection as gone (later calls fail
        // with 40006), and what waits leaves after the next Enable.
        Hold();
        return;
    }
    ArmTimer();
}

void ChannelOutput::ArmTimer() {
    if (held_ || limit_.WaitingCount() == 0) {
        timer_.stop();
        return;
    }
    const MonotonicClock::time_point now = clock_.Now();
    const MonotonicClock::time_point at = std::max(limit_.NextRoom(now), holdUntil_);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - now);
    timer_.start(std::max(wait, std::chrono::milliseconds::zero()));
}

void ChannelOutput::SetRate(std::int32_t perSecond) {
    limit_.SetRate(perSecond);
    ArmTimer();
}

void ChannelOutput::Hold() noexcept {
    held_ = true;
    timer_.stop();
}

void ChannelOutput::Resume(MonotonicClock::time_point from) {
    held_ = false;
    holdUntil_ = from;
    TakeBackReturned();
    ArmTimer();
}

std::size_t ChannelOutput::Waiting() {
    TakeBackReturned();
    return limit_.WaitingCount();
}

void ChannelOutput::Returned(const DeviceTelegram& telegram) noexcept {
    try {
        returned_.push_back(telegram);
    } catch (...) {
        // No room to keep it: at least its device sends its next level again.
        if (telegram.generation == devices_.Generation() && telegram.slot >= 1 &&
            telegram.slot <= devices_.UpperBound())
            devices_.SetLastSendVal(telegram.slot, kLastSendValUnknown);
    }
}

template <class Taken>
std::int32_t ChannelOutput::CurrentSlot(const DeviceTelegram& telegram, Taken taken) const {
    if (telegram.generation == devices_.Generation())
        return telegram.slot >= 1 && telegram.slot <= devices_.UpperBound() ? telegram.slot : 0;
    auto same = [&](std::int32_t k) {
        const VarnellDevice& device = devices_[k];
        return device.GroupAddress == telegram.groupAddress && device.Type == telegram.type &&
               !taken(k);
    };
    if (telegram.slot >= 1 && telegram.slot <= devices_.UpperBound() && same(telegram.slot))
        return telegram.slot;
    for (const std::int32_t k : devices_.SlotsWithGroupAddress(telegram.groupAddress)) {
        if (same(k))
            return k;
    }
    return 0;
}

void ChannelOutput::TakeBackReturned() {
    if (returned_.empty())
        return;
    // Sent before anything now waiting was made to wait: they go first, in the order they
    // were sent. A device that waits as well keeps the earlier place and its newer value.
    std::deque<DeviceTelegram> line;
    // A device of a table replaced since may have several telegrams among them: each finds
    // the same device of the current table.
    std::map<std::pair<std::int32_t, std::uint64_t>, std::int32_t> found;
    std::unordered_set<std::int32_t> taken;
    for (DeviceTelegram telegram : returned_) {
        std::int32_t slot = 0;
        if (telegram.generation == devices_.Generation()) {
            slot = CurrentSlot(telegram, [](std::int32_t) { return false; });
        } else {
            const auto key = std::make_pair(telegram.slot, telegram.generation);
            const auto known = found.find(key);
            slot = known != found.end()
                       ? known->second
                       : CurrentSlot(telegram, [&](std::int32_t k) { return taken.count(k) != 0; });
            found.emplace(key, slot);
            if (slot != 0)
                taken.insert(slot);
        }
        if (slot == 0)
            continue;
        telegram.slot = slot;
        telegram.generation = devices_.Generation();
        line.push_back(telegram);
    }
    returned_.clear();
    for (const DeviceTelegram& waiting : limit_.Line())
        line.push_back(waiting);
    limit_.Replace(std::move(line));
    for (const DeviceTelegram& waiting : limit_.Line())
        devices_.SetLastSendVal(waiting.slot, waiting.value);
    ArmTimer();
}

void ChannelOutput::TableReplaced() {
    TakeBackReturned();
    std::deque<DeviceTelegram> line;
    std::unordered_set<std::int32_t> taken;
    for (DeviceTelegram telegram : limit_.Line()) {
        const std::int32_t slot =
            CurrentSlot(telegram, [&](std::int32_t k) { return taken.count(k) != 0; });
        if (slot == 0)
            continue;
        telegram.slot = slot;
        telegram.generation = devices_.Generation();
        taken.insert(slot);
        devices_.SetLastSendVal(slot, telegram.value);
        line.push_back(telegram);
    }
    limit_.Replace(std::move(line));
    ArmTimer();
}

void ChannelOutput::Discard() noexcept {
    timer_.stop();
    returned_.clear();
    limit_.DropAll([this](const TelegramRateLimit::Telegram& telegram) {
        if (telegram.generation == devices_.Generation())
            devices_.SetLastSendVal(telegram.slot, kLastSendValUnknown);
    });
}
