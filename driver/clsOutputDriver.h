// The plug-in as the host sees it: the driver's state and the operations of its interface.
//
// Lifecycle: created empty (not initialised); Init once, first; then any sequence of Enable,
// Disable, Configure, SetChannel and ProcessIncoming; Term once, last; PluginName,
// IsConnected and ForgetSentValues (IOutputDriverConnection) at any time. Operations run on
// the host's GUI thread only. A failing step throws PluginError and ends the operation there: the
// steps before it stay done. OutputDriverObject, the class's face to the host, turns that into the
// call's error, so nothing throws across the module boundary.
//
// Ownership: reference-counted. The host's object holds one reference; the relay frmMain
// holds another to the driver whose Init ran last (the driver is the relay's ArrivalReceiver).
// The driver owns its parts and composes them; each operation reads as its algorithm over
// them:
//   - the device table and the settings Init loaded (settings/), which the dialog edits a
//     copy of and hands back on OK (Configure), and Term saves, merged setting by setting
//     with what another program stored meanwhile (so it keeps what Init loaded, too);
//   - the link to the server (link/ServerLink.h) over the relay it is made with (the
//     module's one, so the connection is shared by every driver of the process), its own
//     receive buffer and ping flag;
//   - channel output and value feedback (link/), over the table, the link, the host's helper
//     object (a counted reference, held from Init on) and the clock; channel output keeps
//     the levels that wait: held from Disable and the start of Enable until an Enable
//     succeeds (then after its delayed-start window), moved to the new table's devices when
//     Init or the dialog's OK replaces the table, thrown away only by Term;
//   - Enabled and EnabledAt, which only Enable and Disable change.
// Its fields are private; tests and tools read them through the accessors below.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

#include "link/ArrivalReceiver.h"
#include "link/ChannelOutput.h"
#include "link/ServerLink.h"
#include "link/ValueFeedback.h"
#include "link/frmMain.h"
#include "model/DeviceTable.h"
#include "model/MonotonicClock.h"
#include "model/PluginConfiguration.h"
#include "model/PluginSettings.h"
#include "runtime/ComObject.h"
#include "runtime/Dispatch.h"

class clsOutputDriver final : public rt::ComObject<ArrivalReceiver> {
  public:
    // clock: the monotonic clock of the delayed-start window (tests step their own). relay:
    // the relay whose socket the link sends over and which hands it arrivals (the module's
    // one; a test may hand in its own, which must outlive the driver).
    explicit clsOutputDriver(const MonotonicClock& clock = MonotonicClock::System(),
                             frmMain& relay = frmMain::Instance());

    // --- Operations of the host interface, in the interface's order ---
    bool Disable();
    // Needs the settings: throws PluginError 5 when Init has not loaded them.
    bool Enable();
    QString PluginName() const;
    bool SetChannel(std::int32_t Channel, std::int32_t Value);
    // Needs the settings: throws PluginError 5 when Init has not loaded them.
    bool Configure();
    bool Init(const QString& CallingAppTitle, const QString& MyFilename,
              rt::ComPtr<rt::IDispatch> LumetraPluginHelper);
    bool Term();
    void ProcessIncoming(QStringView NewData);

    // --- IOutputDriverConnection, for hosts that keep the connection themselves ---
    // True while enabled and the connection stands, as far as the system knows.
    bool IsConnected();
    // Every device's LastSendVal becomes unknown, so the next level for it is sent.
    void ForgetSentValues();

    // The relay's hand-over (ArrivalReceiver): the link notes the connection, then
    // ProcessIncoming.
    void ProcessArrival(std::uint64_t connection, QStringView text) override;

    // --- The driver's parts, for tests and tools inside the module ---
    ServerLink& Link() { return link_; }
    const PluginSettings& Settings() const { return settings_; }
    const DeviceTable& Devices() const { return devices_; }
    bool Enabled() const { return enabled_; }
    MonotonicClock::time_point EnabledAt() const { return enabledAt_; }

    // Takes the settings and the table the user confirmed (the dialog's OK): from now on the
    // driver works with them, and Term saves them. Whether the settings were loaded stays as
    // it is. This is the one place where a session changes what Init loaded.
    void ApplyConfiguration(PluginSettings settings, DeviceTable devices);

  private:
    ~clsOutputDriver() override;  // wipes the password
    friend class rt::ComObject<ArrivalReceiver>;

    const MonotonicClock& clock_;
    QString appTitle_;    // the application whose settings store holds the settings
    QString pluginFile_;  // names the settings section
    DeviceTable devices_;
    PluginSettings settings_;
    // What the last complete load read: Term writes a setting the session did not change
    // only where the store still holds this, so an edit made meanwhile survives.
    PluginConfiguration loaded_;
    bool enabled_ = false;
    rt::ComPtr<rt::IDispatch> helper_;  // the host's; may be empty
    MonotonicClock::time_point enabledAt_{};
    ServerLink link_;
    ChannelOutput output_{devices_, link_, clock_};
    ValueFeedback feedback_{link_, devices_, helper_, settings_.Loaded};
};
