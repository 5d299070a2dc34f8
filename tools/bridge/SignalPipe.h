// SIGINT, SIGTERM and SIGHUP delivered to the event loop: the handler only writes the signal's
// number into a socket pair (async-signal-safe); a QSocketNotifier on the other end calls back
// on the GUI thread, where the bridge may do real work.
//
// The handlers go in first (InstallHandlers, at the very start of main, before the
// application object and the plug-in's Init), so a signal that comes while Init reads a large
// table waits in the pair instead of killing the process; the SignalPipe object, made once
// the application object stands, reads what came meanwhile (DispatchPending) and everything
// after from the event loop.
//
// Lifecycle: one per process; the destructor restores the default handlers. GUI thread only.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace bridge {

class SignalPipe final : public QObject {
    Q_OBJECT
  public:
    // Makes the socket pair and installs the handlers; false when that failed.
    static bool InstallHandlers();

    // onSignal gets each signal in the order they came, once per delivery.
    explicit SignalPipe(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~SignalPipe() override;

    // False when the handlers were not installed or the pair cannot be watched.
    bool Ok() const { return notifier_ != nullptr; }

    // Calls back for the signals that came so far, without waiting for the event loop.
    void DispatchPending();

  private:
    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace bridge
