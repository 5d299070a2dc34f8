#include "tools/bridge/ServiceNotifier.h"

#include <systemd/sd-daemon.h>
#include <time.h>
#include <algorithm>
#include <cstdint>

namespace bridge {

ServiceNotifier::ServiceNotifier(QObject* parent) : QObject(parent) {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        watchdog_ = std::chrono::microseconds(usec);
        // Half the interval, as systemd advises; at least a millisecond for the timer.
        const auto every = std::max<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(watchdog_ / 2),
            std::chrono::milliseconds(1));
        watchdogTimer_.setTimerType(Qt::PreciseTimer);
        connect(&watchdogTimer_, &QTimer::timeout, this, [this] { Send("WATCHDOG=1"); });
        watchdogTimer_.start(every);
    }
}

void ServiceNotifier::Ready() {
    Send("READY=1");
}

void ServiceNotifier::Reloading() {
    // systemd 253 and later want the time of the reload with it; earlier ones ignore it.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto usec = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                      static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

void ServiceNotifier::Stopping() {
    Send("STOPPING=1");
}

void ServiceNotifier::Status(const std::string& status) {
    if (status == status_)
        return;
    status_ = status;
    Send("STATUS=" + status);
}

void ServiceNotifier::Send(const std::string& state) {
    sd_notify(0, state.c_str());
}

}  // namespace bridge
