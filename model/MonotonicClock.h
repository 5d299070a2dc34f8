// The monotonic clock the delayed-start window is measured on. The driver holds a pointer
// to one; tests give it a clock they step by hand.
#pragma once

#include <chrono>

class MonotonicClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~MonotonicClock() = default;
    virtual time_point Now() const { return std::chrono::steady_clock::now(); }

    // The process's real clock.
    static const MonotonicClock& System();
};
