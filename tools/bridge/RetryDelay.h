// The wait before the next connection attempt: 1 s, doubling with each failure, at most 30 s;
// back to 1 s after a success.
//
// Value type, no lifecycle.
#pragma once

#include <algorithm>

namespace bridge {

class RetryDelay {
  public:
    static constexpr int kFirstSeconds = 1;
    static constexpr int kMaxSeconds = 30;

    // The wait for this attempt, in seconds; the next one will be twice as long.
    int Next() {
        const int now = next_;
        next_ = std::min(next_ * 2, kMaxSeconds);
        return now;
    }
    void Reset() { next_ = kFirstSeconds; }

  private:
    int next_ = kFirstSeconds;
};

}  // namespace bridge
