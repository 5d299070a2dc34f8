// What the bridge tells systemd when it runs as a notify service (NOTIFY_SOCKET set, through
// libsystemd's sd_notify): READY=1, RELOADING=1, STOPPING=1 and a STATUS= line for the state
// people want to see ("connected", "reconnecting in S s", "olad gone", ...). Without
// NOTIFY_SOCKET every call does nothing.
//
// Watchdog: when WATCHDOG_USEC asks for one, WATCHDOG=1 goes out from the event loop at half
// that interval, so an event loop that blocks stops the pings and systemd restarts the
// bridge.
//
// Lifecycle: one per process, made after the application object; GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <string>

namespace bridge {

class ServiceNotifier final : public QObject {
    Q_OBJECT
  public:
    explicit ServiceNotifier(QObject* parent = nullptr);

    void Ready();
    void Reloading();
    void Stopping();
    // Sent when it differs from the status sent last.
    void Status(const std::string& status);

    // Zero when no watchdog was asked for.
    std::chrono::microseconds WatchdogInterval() const { return watchdog_; }

  private:
    void Send(const std::string& state);

    std::chrono::microseconds watchdog_{0};
    QTimer watchdogTimer_;
    std::string status_;
};

}  // namespace bridge
