// Keeps frames to a universe at most one per interval: a change that comes sooner after the
// last frame waits for the rest of the interval, and every change made meanwhile goes out
// with that one frame.
//
// Value type, no lifecycle; times come from the caller's monotonic clock.
#pragma once

#include <chrono>

namespace bridge {

class SendPacer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit SendPacer(Clock::duration interval) : interval_(interval) {}

    // How long to wait at now before the next frame may go (zero: at once).
    Clock::duration WaitAt(Clock::time_point now) const {
        if (!sent_ || now - lastSent_ >= interval_)
            return Clock::duration::zero();
        return interval_ - (now - lastSent_);
    }
    void SentAt(Clock::time_point now) {
        lastSent_ = now;
        sent_ = true;
    }

  private:
    // A flag beside the time rather than an optional: GCC's -O3 takes the optional's time
    // for uninitialised when it inlines the lot.
    Clock::duration interval_;
    Clock::time_point lastSent_{};
    bool sent_ = false;
};

}  // namespace bridge
