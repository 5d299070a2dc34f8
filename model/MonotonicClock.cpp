#include "model/MonotonicClock.h"

const MonotonicClock& MonotonicClock::System() {
    static const MonotonicClock clock;
    return clock;
}
