// A set-value telegram as its sender knows it: for which device and with which value. Lines
// of waiting telegrams and the list of telegrams unsent in the socket hold these.
//
// The device is named by its slot in the table of the given generation, and by its group
// address and type, which find it again in a table that replaced that one (a new Init, the
// dialog's OK). A plain value.
#pragma once

#include <cstdint>

struct DeviceTelegram {
    std::int32_t slot = 0;
    std::uint64_t generation = 0;
    std::int32_t groupAddress = 0;
    std::int32_t value = 0;
    std::int32_t type = 0;  // the device's Type when the telegram was made
};
