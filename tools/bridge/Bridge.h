// The bridge between OLA and the plug-in: hosts one driver the way the lighting host does
// and keeps it connected.
//
// Its state, one at a time:
//
//                 Start
//     Starting ---------> Enabling --- Enable True ---> Running <------------+
//                          ^     |                         |                 |
//             retry timer  |     | Enable False             | a call fails   |
//                          |     v                         | with a          |
//                        BackingOff <----------------------+ connection      |
//                                                            error, or       |
//                                                            IsConnected     |
//                                                            answers False   |
//     Running, BackingOff --SIGHUP--> Reloading --Init--> Enabling ...       |
//                                      |    ^                                |
//                                      +----+ Init failed: retry timer       |
//     any state --signal--> Stopping --Disable, Term--> Stopped              |
//                                                                            |
//   Running: every DMX frame of an input universe becomes SetChannel(channel, level) for each
//   slot whose level changed (DmxInputFrame); slot s of the first universe is channel s + 1,
//   of the second channel 513 + s.
//
// - Entering Running (at the start, after a reconnection, after a reload): the driver
//   forgets what it last sent (IOutputDriverConnection::ForgetSentValues) and the current
//   input frames go through SetChannel again, so every device gets its current level once
//   (through the plug-in's rate limit where one is set): a server that restarted may have
//   lost them, and the desk is master. Then "ready".
// - SetChannel answering False (the plug-in's delayed start holds levels back): the level is
//   offered again when the window ends, without waiting for another frame.
// - SetChannel failing with kNoBufferSpace (the server takes telegrams slower than they
//   come): back-pressure, not a lost connection. The slot and the ones after it wait and are
//   offered again every 100 ms until the plug-in takes them; no Disable, which would throw
//   away the telegrams the plug-in still holds. The error is printed once per stall.
// - The helper's Lumetra_DMXIn_SetChannel writes into the feedback frames (channels 1-512 and
//   513-1024), which go to their feedback universes at most 44 times a second.
// - Lost server (a connection error, a failed Enable, or IsConnected answering False, asked
//   every 1.5 s in Running so a server that went away is noticed while the desk holds still):
//   Disable, BackingOff, Enable again after the retry delay. One line when the outage begins
//   (with its cause), none per retry (the retry state is in the systemd status line), and the
//   "ready" that ends it says how long the server was unreachable.
// - Reload (SIGHUP): "reloading", Disable, Term, Init, Enable as at the start, "ready". An Init
//   that fails is tried again after the retry delay; the bridge never exits for it. A reload
//   asked for while one runs follows it. A reload in an outage starts it afresh: its own
//   line should the server still be down, the retry delay from its first wait.
// - Stop (a signal): Disable, Term, then the event loop ends with 0 (1 when Term failed).
// - systemd hears of each state through the ServiceNotifier: ready once the loop runs
//   (connected, or retrying with the status line saying so), and again after each reload.
//
// Driver calls never nest: while one runs (Enable waits with events processed), frames only
// replace the latest frame, and a stop or reload waits for the call to return.
//
// Lifecycle: construct with the created driver, then Init; then Start (or RunConfigure).
// Destroy before the application object. GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "driver/IOutputDriverConnection.h"
#include "runtime/Dispatch.h"
#include "tools/bridge/BridgeOptions.h"
#include "tools/bridge/DmxFeedbackFrame.h"
#include "tools/bridge/DmxInputFrame.h"
#include "tools/bridge/RetryDelay.h"
#include "tools/bridge/SendPacer.h"
#include "tools/host/DriverCall.h"
#include "tools/host/HostOutput.h"

namespace bridge {

class OlaLink;
class ServiceNotifier;

class Bridge final : public QObject {
    Q_OBJECT
  public:
    enum class State { Starting, Enabling, Running, BackingOff, Reloading, Stopping, Stopped };

    Bridge(BridgeOptions options, rt::ComPtr<rt::IDispatch> driver, host::LineSink print,
           ServiceNotifier& notifier, QObject* parent = nullptr);
    ~Bridge() override;

    // Init with the helper; false when it failed (printed).
    bool Init();
    // Configure, then Term; answers the exit code.
    int RunConfigure();
    // Enable and connect to OLA; from here on the bridge runs until Stop.
    void Start();
    // Disable and Term, then quits the event loop; safe to call at any time, more than once.
    void Stop();
    // Reloads once the event loop runs and no call is running (see above).
    void Reload();
    // A message box the plug-in showed (answered by the dialog watcher): printed, except
    // during an outage, where the first one is the cause in the outage's line and the rest,
    // one per retry, are not printed.
    void MessageBoxShown(const std::string& line);

    // True once Stop has run to its end; then ExitCode is the program's exit code.
    bool Stopped() const { return state_ == State::Stopped; }
    int ExitCode() const { return exitCode_; }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kParts = 2;  // channels 1-512, 513-1024

    host::DriverCallResult Call(std::u16string_view operation, std::span<rt::Variant> args = {});
    host::DriverCallResult CallInit();
    void AfterCall();
    void QueueResume();
    void Resume();
    void Retry();
    void TryEnable();
    void EnterRunning();
    void InitAndEnable();
    void DoReload();
    void ConnectionLost(const std::string& cause);
    void BackOff(const std::string& what);
    void CheckConnection();
    void OnFrame(std::size_t index, std::span<const std::uint8_t> frame);
    bool AnyInputPending() const;
    void HandOn();
    void ScheduleHeldLevels();
    void OfferHeldLevels();
    void OnFeedback(std::int32_t channel, const rt::Variant& level);
    void SendFeedback();
    void OnOlaUp();
    void OnOlaDown();
    void ReportReady();
    void StopTimers();
    bool Leaving() const { return state_ == State::Stopping || state_ == State::Stopped; }

    BridgeOptions options_;
    rt::ComPtr<rt::IDispatch> driver_;
    // The driver's connection interface; empty for a module without it (then only a failed
    // send tells of a lost server, and the current levels go out again only where changed).
    rt::ComPtr<Varnell::IOutputDriverConnection> connection_;
    rt::ComPtr<rt::IDispatch> helper_;
    host::LineSink print_;
    ServiceNotifier* notifier_;
    std::unique_ptr<OlaLink> ola_;
    std::size_t inputs_ = 1;
    std::array<DmxInputFrame, kParts> input_;
    std::array<std::optional<std::uint32_t>, kParts> feedbackUniverse_;
    std::array<DmxFeedbackFrame, kParts> feedback_;
    std::array<bool, kParts> feedbackDirty_{};
    std::array<bool, kParts> feedbackTouched_{};
    RetryDelay delay_;
    QTimer retry_;     // Enable again (BackingOff), or Init again (Reloading)
    QTimer pressure_;  // offers waiting slots again while the server reads slowly
    QTimer held_;      // offers levels held back by the delayed start again
    QTimer check_;     // asks IsConnected
    QTimer feedbackTimer_;
    SendPacer feedbackPacer_;
    Clock::time_point enabledAt_{};

    State state_ = State::Starting;
    // Since when the server has been unreachable (or Init failing); empty while all is well.
    std::optional<Clock::time_point> downSince_;
    std::string downSinceText_;  // the same as wall-clock time, for the status line
    // What the next "ready" line adds: how long the outage it ends lasted.
    std::string readyNote_;
    // The message box a running Enable showed: the cause of the outage it begins.
    std::string lastBox_;
    // Not states of the bridge, but of the call in progress and of what waits for it:
    bool busy_ = false;          // a driver call runs (its waits process events)
    bool resumeQueued_ = false;  // Resume is queued on the loop
    bool reloadWanted_ = false;  // a reload waits for the running call (or for Start)
    bool stallPrinted_ = false;  // the back-pressure error of this stall was printed
    int exitCode_ = 0;
};

}  // namespace bridge
