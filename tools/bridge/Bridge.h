// The bridge between OLA and the plug-in: hosts one driver the way the lighting host does
// and keeps it connected.
//
// - Start: Init(app, plug-in file, helper), Enable, subscribe to the input universes; prints
//   "ready" whenever the driver is enabled and the universes subscribed.
// - Each frame of an input universe: SetChannel(channel, level) for each slot whose level
//   changed (DmxInputFrame); slot s of the first universe is channel s + 1, of the second
//   channel 513 + s. Results are printed like varnell-host prints them, except successful
//   SetChannel calls.
// - SetChannel answering False (the plug-in's delayed start holds levels back): the level is
//   offered again when the window ends, without waiting for another frame.
// - SetChannel failing with 10055 (the server takes telegrams slower than they come): that is
//   back-pressure, not a lost connection. The slot and the ones after it wait and are offered
//   again every 100 ms until the plug-in takes them; no Disable, which would throw away the
//   telegrams the plug-in still holds. The error is printed once per stall.
// - The helper's Lumetra_DMXIn_SetChannel writes into the feedback frames (channels 1-512 and
//   513-1024), which go to their feedback universes at most 44 times a second.
// - A call that fails with a connection error, a failed Enable, or IsConnected answering False
//   (asked every 1.5 s while enabled, so a server that went away is noticed while the desk
//   holds still): Disable, then Enable again after the retry delay ("reconnecting in S s");
//   after a successful Enable the current input frames go through SetChannel again.
// - Reload (SIGHUP): "reloading", Disable, Term, Init, Enable as at the start, the current
//   frames again (the new table has sent nothing yet), "ready". An Init that fails is tried
//   again after the retry delay ("retrying Init in S s"); the bridge never exits for it. A
//   reload asked for while one runs follows it.
// - Stop (a signal): Disable, Term, then the event loop ends with 0 (1 when Term failed).
// - systemd hears of each state through the ServiceNotifier.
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

// Error numbers of the driver's socket that mean the connection to the server is gone or
// unusable: the winsock range and 40006 (no connection).
bool IsConnectionError(std::int32_t number);
// The one among them that means only "not now": the server reads slower than telegrams
// come (10055, the plug-in's unsent backlog is full). Checked before IsConnectionError.
bool IsBackPressure(std::int32_t number);

class Bridge final : public QObject {
    Q_OBJECT
  public:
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

    // True once Stop has run to its end; then ExitCode is the program's exit code.
    bool Stopped() const { return stopped_; }
    int ExitCode() const { return exitCode_; }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kParts = 2;  // channels 1-512, 513-1024

    host::DriverCallResult Call(std::u16string_view operation, std::span<rt::Variant> args = {});
    void AfterCall();
    void QueueResume();
    void Resume();
    void Retry();
    void TryEnable();
    void InitAndEnable();
    void DoReload();
    void ConnectionLost();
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

    BridgeOptions options_;
    rt::ComPtr<rt::IDispatch> driver_;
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
    QTimer retry_;     // Enable again, or Init again after a failed reload
    QTimer pressure_;  // offers waiting slots again while the server reads slowly
    QTimer held_;      // offers levels held back by the delayed start again
    QTimer check_;     // asks IsConnected
    QTimer feedbackTimer_;
    SendPacer feedbackPacer_;
    Clock::time_point enabledAt_{};
    bool busy_ = false;
    bool resumeQueued_ = false;
    bool initialised_ = false;
    bool started_ = false;
    bool enabled_ = false;
    bool readyShown_ = false;
    bool everReady_ = false;
    bool pressured_ = false;
    bool canAskConnected_ = true;
    bool reloadWanted_ = false;
    bool stopping_ = false;
    bool stopped_ = false;
    int exitCode_ = 0;
};

}  // namespace bridge
