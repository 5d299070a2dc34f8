// Channel output: a DMX level becomes set-value telegrams for the devices bound to the
// channel, each sent only when the device's value differs from the value last sent to it;
// and the delayed-start window, measured on a monotonic clock.
//
// Ownership: a member of the driver, beside the device table, the link and the clock it works
// on, which it holds by reference (they must outlive it). It owns the table's standing as the
// owner of telegrams that wait unsent in the socket (TelegramOwner): when the connection ends
// before they leave, their devices forget their LastSendVal, so the next level for them is
// sent again. GUI thread only; sending runs no events, so the table cannot change during Send.
//
// Cost: the devices are found through the table's index by channel (table order kept), so a
// call costs a lookup, not a scan; a telegram is formatted on the stack and only when it is
// sent, so a call that sends nothing builds no text and allocates nothing.
//
// Failures: Send throws PluginError from the link (40006, 10053, 10054, 10055; see
// ServerLink.h). The device whose telegram failed keeps its LastSendVal and the devices after
// it are not handled in that call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "link/ServerLink.h"
#include "link/UnsentTelegrams.h"
#include "model/DeviceTable.h"
#include "model/MonotonicClock.h"

class ChannelOutput {
  public:
    // The highest DMX channel SetChannel handles; 0 and negative channels pass.
    static constexpr std::int32_t kHighestChannel = 1024;
    // Output is held back this long after the connection was enabled, when asked to.
    static constexpr std::chrono::seconds kDelayedStartWindow{5};

    ChannelOutput(DeviceTable& devices, ServerLink& link, const MonotonicClock& clock);
    ChannelOutput(const ChannelOutput&) = delete;
    ChannelOutput& operator=(const ChannelOutput&) = delete;

    // True while less than kDelayedStartWindow has passed since enabledAt on the clock.
    bool InDelayedStartWindow(MonotonicClock::time_point enabledAt) const {
        return clock_.Now() - enabledAt < kDelayedStartWindow;
    }

    // For every device bound to Channel, in table order (the devices there when the call
    // begins): its value for Value (a dimmer (100 / 255) x Value rounded half to even, a switch
    // 1 from 128 on, else 0; other types are passed over); when that differs from its
    // LastSendVal, the telegram "1|<GroupAddress>|<value>" and a NUL goes out over the link,
    // and then LastSendVal takes the value. The link's state is not consulted first: every
    // telegram is handed to it.
    void Send(std::int32_t Channel, std::int32_t Value);

  private:
    DeviceTable& devices_;
    ServerLink& link_;
    const MonotonicClock& clock_;
    std::shared_ptr<TelegramOwner> telegrams_;
};
