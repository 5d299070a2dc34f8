// SetChannel: a DMX level becomes set-value telegrams for the devices bound to the channel.
//
// The devices are found through the table's index by channel (table order kept), so a call
// costs a lookup, not a scan. A telegram is formatted on the stack and only when it is
// sent: a call that sends nothing builds no text and allocates nothing. Sending runs no
// events, so the table cannot change under the walk.
#include <chrono>

#include "driver/clsOutputDriver.h"
#include "link/RecordText.h"
#include "link/frmMain.h"
#include "model/NumericText.h"

namespace {

constexpr std::int32_t kHighestChannel = 1024;
constexpr std::chrono::seconds kDelayedStartWindow{5};
constexpr double kPercentPerLevel = 100.0 / 255.0;  // formed first, as a double
constexpr std::int32_t kSwitchOnLevel = 128;

}  // namespace

bool clsOutputDriver::SetChannel(std::int32_t Channel, std::int32_t Value) {
    if (Channel > kHighestChannel)
        return false;
    if (!Enabled)
        return true;
    if (DelayedStart && Clock->Now() - EnabledAt < kDelayedStartWindow)
        return false;

    const std::span<const std::int32_t> matches = Devices.SlotsOnChannel(Channel);
    if (matches.empty())
        return true;

    // Integer levels never fall on a half, and |Value| * 100/255 stays within 32 bits.
    const auto percent = static_cast<std::int32_t>(RoundHalfEven(kPercentPerLevel * Value));
    const std::int32_t onOff = Value >= kSwitchOnLevel ? 1 : 0;
    TcpClientSocket* socket = nullptr;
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
        if (!socket)
            socket = &frmMain::Instance().wskArtSend;
        socket->SendBytes(std::string_view(telegram, size));  // a failure keeps LastSendVal
        Devices.SetLastSendVal(k, v);
    }
    return true;
}
