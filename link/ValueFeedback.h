// Value feedback: arriving text is framed into records on the link; ping replies are noted on
// the link, and value reports become DMX input levels handed to the host through its helper
// object's Lumetra_DMXIn_SetChannel, for every device with the reported group address, in
// table order (a dimmer gets (255 / 100) x the percentage clamped to 0..100 as a double, a
// switch 255 or 0 as a 16-bit integer). A report changes nothing in the table and sends nothing.
//
// Ownership: a member of the driver, holding by reference the parts it works on, all of them
// the driver's: the link, the device table, the slot of the host's helper (empty when the host
// handed none; read at every call, since host code may replace it) and the flag that says
// whether the table was read completely (reports are dropped while it is false: a half-read
// table maps them to the wrong channels). They must outlive it. GUI thread only.
//
// Re-entrancy: the helper call runs host code, which may hand over another arrival, replace
// the helper or the table, or release the driver (the caller keeps it alive). So a record is
// out of the buffer before it is handled, nothing read from the table is kept across a helper
// call, and when the table changed during a walk the walk goes on over the slots themselves
// instead of the stale index. A helper object that is being called stays referenced for the
// time of the call.
//
// Failures: a helper call that fails (no such member, an error raised by the host) drops the
// rest of that report; a malformed report, or one whose numbers lie outside the 32-bit range,
// is dropped; the next records are handled as usual. Nothing here ends the host.
#pragma once

#include <QStringView>
#include <cstdint>

#include "link/ServerLink.h"
#include "model/DeviceTable.h"
#include "runtime/Dispatch.h"

class ValueFeedback {
  public:
    ValueFeedback(ServerLink& link, DeviceTable& devices, const rt::ComPtr<rt::IDispatch>& helper,
                  const bool& tableComplete)
        : link_(link), devices_(devices), helper_(helper), tableComplete_(tableComplete) {}
    ValueFeedback(const ValueFeedback&) = delete;
    ValueFeedback& operator=(const ValueFeedback&) = delete;

    // Frames NewData after the text the link holds and handles every complete record, in the
    // order they arrived. What is left unfinished stays held for the next arrival.
    void ProcessIncoming(QStringView NewData);

  private:
    void DeliverReport(std::int32_t groupAddress, std::int32_t value,
                       rt::ComPtr<rt::IDispatch>& held);
    bool FeedDevice(std::int32_t k, std::int32_t value, rt::ComPtr<rt::IDispatch>& held);

    ServerLink& link_;
    DeviceTable& devices_;
    const rt::ComPtr<rt::IDispatch>& helper_;
    const bool& tableComplete_;
};
