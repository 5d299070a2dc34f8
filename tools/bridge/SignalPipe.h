// SIGINT and SIGTERM delivered to the event loop: the handler only writes the signal's number
// into a socket pair (async-signal-safe); a QSocketNotifier on the other end calls back on
// the GUI thread, where the bridge may do real work.
//
// Lifecycle: one per process, created after the application object and before the event loop
// runs; the destructor restores the default handlers. GUI thread only.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace bridge {

class SignalPipe final : public QObject {
    Q_OBJECT
  public:
    explicit SignalPipe(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~SignalPipe() override;

    // False when the socket pair or the handlers could not be set up.
    bool Ok() const { return notifier_ != nullptr; }

  private:
    void Drain();

    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace bridge
