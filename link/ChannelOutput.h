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
// Pacing: with a rate set (SetRate, the MaxTelegramsPerSecond setting), telegrams leave at
// most that many in any one-second window (TelegramRateLimit). A telegram that cannot leave
// yet waits, at most one per device, the newest value replacing the one waiting; LastSendVal
// then holds the value waiting, so the filter compares with what will arrive. A single-shot
// timer on the GUI thread, armed for the moment the window frees a place, sends what waits;
// no thread, no polling. Without a rate (0, the default) every telegram goes out at once, as
// it always did.
//
// Failures: Send throws PluginError from the link (40006, 10053, 10054, 10055; see
// ServerLink.h). The device whose telegram failed keeps its LastSendVal and the devices after
// it are not handled in that call. A telegram made to wait needs a standing connection as a
// send does (40006 otherwise). A waiting telegram that never leaves (Discard at Disable or a
// new connection; the system refusing it when its turn comes, which marks the connection gone
// as a refused send does) makes its device forget its LastSendVal (kLastSendValUnknown), so
// the next level for it is sent. A send the system cannot take yet (10055) keeps the telegram
// first in line and tries again shortly.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include <QTimer>

#include "link/ServerLink.h"
#include "link/TelegramRateLimit.h"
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
    // With a rate set, a telegram that the window has no room for waits instead (see above).
    void Send(std::int32_t Channel, std::int32_t Value);

    // Telegrams per second at most; 0 for no limit. Telegrams waiting keep waiting (all are
    // due at once without a limit).
    void SetRate(std::int32_t perSecond);
    std::int32_t Rate() const { return limit_.Rate(); }
    // The waiting telegrams are thrown away unsent: their devices forget their LastSendVal.
    // For Disable, Term and a new connection. Does not throw.
    void Discard() noexcept;
    // Telegrams waiting for their turn.
    std::size_t Waiting() const { return limit_.WaitingCount(); }

  private:
    // How long a telegram the system could not take (10055) waits before it is offered again.
    static constexpr std::chrono::milliseconds kBackPressureRetry{100};

    void SendPaced(std::span<const std::int32_t> matches, std::int32_t percent, std::int32_t onOff);
    // The timer's work: sends what the window has room for, then waits for the next place.
    void SendWaiting();
    // Arms the timer for the next place in the window, when anything waits.
    void ArmTimer();

    DeviceTable& devices_;
    ServerLink& link_;
    const MonotonicClock& clock_;
    std::shared_ptr<TelegramOwner> telegrams_;
    TelegramRateLimit limit_;
    QTimer timer_;
};
