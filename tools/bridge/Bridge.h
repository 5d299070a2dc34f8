// The bridge between OLA and the plug-in: hosts one driver the way the lighting host does
// and keeps it connected.
//
// - Start: Init(app, plug-in file, helper), Enable, subscribe to the input universe; prints
//   "ready" whenever the driver is enabled and the universe subscribed.
// - Each frame of the input universe: SetChannel(slot + 1, level) for each slot whose level
//   changed (DmxInputFrame). Results are printed like varnell-host prints them, except
//   successful SetChannel calls.
// - The helper's Lumetra_DMXIn_SetChannel writes into the feedback frame, which goes to the
//   feedback universe at most 44 times a second.
// - A call that fails with a connection error, or a failed Enable: Disable, then Enable again
//   after the retry delay ("reconnecting in S s"); after a successful Enable the current input
//   frame goes through SetChannel again.
// - Stop (a signal): Disable, Term, then the event loop ends with 0 (1 when Term failed).
//
// Driver calls never nest: while one runs (Enable waits with events processed), frames only
// replace the latest frame, and a stop waits for the call to return.
//
// Lifecycle: construct with the created driver, then Init; then Start (or RunConfigure).
// Destroy before the application object. GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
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

// Error numbers of the driver's socket that mean the connection to the server is gone or
// unusable: the winsock range and 40006 (no connection).
bool IsConnectionError(std::int32_t number);

class Bridge final : public QObject {
    Q_OBJECT
  public:
    Bridge(BridgeOptions options, rt::ComPtr<rt::IDispatch> driver, host::LineSink print,
           QObject* parent = nullptr);
    ~Bridge() override;

    // Init with the helper; false when it failed (printed).
    bool Init();
    // Configure, then Term; answers the exit code.
    int RunConfigure();
    // Enable and connect to OLA; from here on the bridge runs until Stop.
    void Start();
    // Disable and Term, then quits the event loop; safe to call at any time, more than once.
    void Stop();

  private:
    host::DriverCallResult Call(std::u16string_view operation, std::span<rt::Variant> args = {});
    void AfterCall();
    void Resume();
    void TryEnable();
    void ConnectionLost();
    void OnFrame(std::span<const std::uint8_t> frame);
    void HandOn();
    void OnFeedback(std::int32_t channel, const rt::Variant& level);
    void SendFeedback();
    void OnOlaUp();
    void ReportReady();

    BridgeOptions options_;
    rt::ComPtr<rt::IDispatch> driver_;
    rt::ComPtr<rt::IDispatch> helper_;
    host::LineSink print_;
    std::unique_ptr<OlaLink> ola_;
    DmxInputFrame input_;
    DmxFeedbackFrame feedback_;
    RetryDelay delay_;
    QTimer retry_;
    QTimer feedbackTimer_;
    SendPacer feedbackPacer_;
    bool feedbackDirty_ = false;
    bool feedbackTouched_ = false;
    bool busy_ = false;
    bool resumeQueued_ = false;
    bool enabled_ = false;
    bool readyShown_ = false;
    bool stopping_ = false;
    bool stopped_ = false;
};

}  // namespace bridge
