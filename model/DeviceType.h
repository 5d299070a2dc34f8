// The kinds of device the plug-in drives. Stored in 32 bits; a loaded table may hold other
// values, which every walk passes over.
#pragma once

#include <cstdint>

enum DeviceType : std::int32_t {
    typeDimmer = 0,  // driven with a percentage 0..100, reports a percentage
    typeSwitch = 1,  // driven with 0 or 1, reports off or on
};
