// One configured device. A plain value: copying copies every field.
#pragma once

#include <QString>
#include <cstdint>

#include "model/DeviceType.h"

struct VarnellDevice {
    QString Name;                    // shown in the dialog, never sent
    std::int32_t GroupAddress = 0;   // main * 2048 + middle * 256 + sub
    std::int32_t Type = typeDimmer;  // a DeviceType, or any other value read from the store
    std::int32_t DMXChannel = 0;
    std::int32_t LastSendVal = 0;  // -1: nothing sent since load or add; never stored

    friend bool operator==(const VarnellDevice&, const VarnellDevice&) = default;
};

// Whether a and b are the same device as the settings store holds one: every field but
// LastSendVal, which is never stored. The one comparison of stored devices.
inline bool SameStoredDevice(const VarnellDevice& a, const VarnellDevice& b) {
    return a.Name == b.Name && a.GroupAddress == b.GroupAddress && a.Type == b.Type &&
           a.DMXChannel == b.DMXChannel;
}
