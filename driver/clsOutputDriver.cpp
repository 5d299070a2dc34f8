// The operations of the host interface, as their algorithms go, over the driver's parts: the
// link, channel output and value feedback (link/), the settings (settings/), the dialog.
#include "driver/clsOutputDriver.h"

#include "dialog/frmConfig.h"
#include "link/MessageBoxes.h"
#include "model/PluginError.h"
#include "runtime/ErrorInfo.h"
#include "settings/LoadSettings.h"
#include "settings/SaveSettings.h"

void RaiseNotInitialised(const char* operation) {
    RaiseError(rt::err::kInvalidProcedureCall,
               QStringLiteral("%1 needs the settings, but Init has not loaded them: "
                              "call Init first (and mend the stored settings if Init failed)")
                   .arg(QLatin1String(operation)));
}

clsOutputDriver::clsOutputDriver(const MonotonicClock& clock) : clock_(clock) {}

bool clsOutputDriver::Init(const QString& CallingAppTitle, const QString& MyFilename,
                           rt::ComPtr<rt::IDispatch> LumetraPluginHelper) {
    AppTitle = CallingAppTitle;
    PluginFile = MyFilename;
    PluginHelper = std::move(LumetraPluginHelper);
    // Cleared first: if the load fails half-way, Term must not write the half-read values
    // over the user's stored settings.
    SettingsLoaded = false;
    LoadSettings(AppTitle, PluginFile,
                 SettingsFields{Server, Port, Password, DelayedStart, Devices});
    SettingsLoaded = true;
    link_.RegisterWithRelay(rt::ComPtr<ArrivalReceiver>(this));
    return false;
}

bool clsOutputDriver::Term() {
    if (SettingsLoaded) {
        SaveSettings(AppTitle, PluginFile,
                     SettingsFields{Server, Port, Password, DelayedStart, Devices});
    }
    link_.Close();
    return false;
}

bool clsOutputDriver::Disable() {
    link_.Close();
    Enabled = false;
    return true;
}

// Connect (unless the connection stands), log in, prove the link with a ping. Up to a standing
// connection nothing fails the call but the connection itself; from the login on, a failing
// send ends Enable with its error and leaves Enabled and EnabledAt as they were. Both waits
// last at most one second and process events meanwhile, so the ping reply (and any host call)
// is handled inside them.
bool clsOutputDriver::Enable() {
    // Host code runs inside the waits and may release the driver; keep it alive until done.
    const rt::ComPtr<clsOutputDriver> self(this);
    if (!link_.IsOpenOrConnected()) {
        if (!link_.Connect(Server, Port)) {
            ShowCriticalMessage(ConnectionFailureText(Server));
            link_.Close();
            Enabled = false;
            return false;
        }
    }
    link_.LogIn(Password);
    if (link_.PingServer()) {
        EnabledAt = clock_.Now();
        Enabled = true;
        return true;
    }
    ShowCriticalMessage(PingFailureText(Server));
    link_.Close();
    Enabled = false;
    return false;
}

bool clsOutputDriver::SetChannel(std::int32_t Channel, std::int32_t Value) {
    if (Channel > ChannelOutput::kHighestChannel)
        return false;
    // After an Init that failed half-way the table is half-read (a device's channel may now
    // read 0): nothing goes out, even on a connection that still stands, until an Init
    // loads the settings completely.
    if (!Enabled || !SettingsLoaded)
        return true;
    if (DelayedStart && output_.InDelayedStartWindow(EnabledAt))
        return false;
    output_.Send(Channel, Value);
    return true;
}

QString clsOutputDriver::PluginName() const {
    return QStringLiteral("Varnell Plugin");
}

bool clsOutputDriver::Configure() {
    if (!SettingsLoaded)
        RaiseNotInitialised("Configure");
    frmConfig::Configure(Server, Port, Password, DelayedStart, Devices);
    return false;
}

void clsOutputDriver::ProcessIncoming(QStringView NewData) {
    // Host code runs inside the helper calls and may release the driver.
    const rt::ComPtr<clsOutputDriver> self(this);
    feedback_.ProcessIncoming(NewData);
}

bool clsOutputDriver::IsConnected() {
    if (!Enabled)
        return false;
    return link_.ConnectionStands();
}
