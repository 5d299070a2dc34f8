// Channel output: a DMX level becomes set-value telegrams for the devices bound to the
// channel, each sent only when the device's value differs from the value last sent to it;
// and the delayed-start window, measured on a monotonic clock.
//
// Ownership: a member of the driver, beside the device table, the link and the clock it works
// on, which it holds by reference (they must outlive it). It owns the line of telegrams that
// wait for their turn (TelegramRateLimit) and is the owner of the telegrams it hands to the
// socket (TelegramOwner), so one thrown away unsent comes back to it. GUI thread only; sending
// runs no events, so the table cannot change during Send.
//
// Cost: the devices are found through the table's index by channel (table order kept), so a
// call costs a lookup, not a scan; a telegram is formatted on the stack and only when it is
// sent, so a call that sends nothing builds no text and allocates nothing.
//
// Pacing: with a rate set (SetRate, the MaxTelegramsPerSecond setting), telegrams leave at
// most that many in any window of TelegramRateLimit::kSpacing. A telegram that cannot leave
// yet waits, at most one per device, the newest value replacing the one waiting; LastSendVal
// then holds the value waiting, so the filter compares with what will arrive. A single-shot
// timer on the GUI thread, armed for the moment the window frees a place, sends what waits;
// no thread, no polling. Without a rate (0, the default) every telegram goes out at once, as
// it always did, while nothing waits.
//
// Nothing accepted is lost: a level that waits, or whose telegram was thrown away unsent in
// the socket when the connection ended (it comes back, before everything that waits, in the
// order it was sent), stays in the line through Hold (Disable, a lost connection, the start of
// Enable) and leaves after Resume (a successful Enable; at the end of the delayed-start window
// where that is on), once per device with its latest value. When the table is replaced
// (TableReplaced), each waiting level is for the device of the new table with the same group
// address and type (none: it is dropped). Only Discard (Term) throws the line away.
//
// Failures: Send throws PluginError from the link (40006, 10053, 10054, 10055; see
// ServerLink.h). The device whose telegram failed keeps its LastSendVal and the devices after
// it are not handled in that call. A telegram made to wait needs a standing connection as a
// send does (40006 otherwise). When the system refuses a waiting telegram at its turn (which
// marks the connection gone as a refused send does), the line holds until the next Resume. A
// send the system cannot take yet (10055) keeps the telegram first in line and tries again
// shortly.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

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
    // With a rate set, while anything waits, or while held, a telegram that may not leave yet
    // waits instead (see above).
    void Send(std::int32_t Channel, std::int32_t Value);

    // Telegrams per second at most; 0 for no limit. Telegrams waiting keep waiting (all are
    // due at once without a limit).
    void SetRate(std::int32_t perSecond);
    std::int32_t Rate() const { return limit_.Rate(); }

    // Nothing waiting leaves until Resume. Does not throw.
    void Hold() noexcept;
    // What waits may leave again, from `from` on (the end of the delayed-start window).
    void Resume(MonotonicClock::time_point from);
    // The table was replaced: each waiting level is for the device of the new table with the
    // same group address and type (the same slot where it still holds that device), and its
    // LastSendVal is the waiting value; a level no device of the new table takes is dropped.
    void TableReplaced();
    // The waiting telegrams are thrown away unsent: their devices forget their LastSendVal.
    // For Term. Does not throw.
    void Discard() noexcept;
    // Telegrams waiting for their turn.
    std::size_t Waiting();

  private:
    // How long a telegram the system could not take (10055) waits before it is offered again.
    static constexpr std::chrono::milliseconds kBackPressureRetry{100};

    class Returns;
    // A telegram thrown away unsent in the socket came back: it waits again. No throw.
    void Returned(const DeviceTelegram& telegram) noexcept;
    // What came back goes before everything that waits.
    void TakeBackReturned();
    // The slot of the current table that `telegram` is for, or 0 when none; `taken` answers
    // whether a slot already has a level in the line being built.
    template <class Taken>
    std::int32_t CurrentSlot(const DeviceTelegram& telegram, Taken taken) const;
    // Formats the telegram, hands it to the link, and records its value as the device's last.
    void Transmit(ServerLink::Burst& burst, const DeviceTelegram& telegram);
    // The timer's work: sends what the window has room for, then waits for the next place.
    void SendWaiting();
    // Arms the timer for the next place in the window, when anything waits and it may leave.
    void ArmTimer();

    DeviceTable& devices_;
    ServerLink& link_;
    const MonotonicClock& clock_;
    std::shared_ptr<TelegramOwner> telegrams_;
    TelegramRateLimit limit_;
    std::vector<DeviceTelegram> returned_;  // thrown away unsent, not yet back in line
    bool held_ = false;
    MonotonicClock::time_point holdUntil_{};
    QTimer timer_;
};
