// A feedback universe's frame: the levels the plug-in reported through the helper's
// Lumetra_DMXIn_SetChannel. Channel 1 is slot 0; channels outside 1..512 and levels that are
// not numbers are ignored; a level goes to the nearest integer, halfway away from zero (the
// desk's 77 comes back from 30 % as 76.5, and so as 77 again), and is clamped to 0..255.
//
// Value type, no lifecycle; the bridge owns one per feedback universe (it passes the second
// one's channels 513-1024 as 1-512).
#pragma once

#include <array>
#include <cstdint>

namespace bridge {

class DmxFeedbackFrame {
  public:
    static constexpr int kSlots = 512;

    // True when the frame changed.
    bool Set(std::int32_t channel, double level);

    const std::array<std::uint8_t, kSlots>& Levels() const { return levels_; }

  private:
    std::array<std::uint8_t, kSlots> levels_{};
};

}  // namespace bridge
