// The operations of the host interface, in the interface's order, each as its algorithm goes
// over the driver's parts: the link, channel output and value feedback (link/), the settings
// (settings/) and the dialog (dialog/).
#include "driver/clsOutputDriver.h"

#include <optional>
#include <utility>

#include "dialog/frmConfig.h"
#include "driver/MessageBoxes.h"
#include "link/UnsentTelegrams.h"
#include "model/PluginError.h"
#include "runtime/ErrorInfo.h"
#include "settings/LoadSettings.h"
#include "settings/PasswordProtection.h"
#include "settings/SaveSettings.h"

namespace {

// Operations that need the settings (Enable, Configure) refuse to run on a driver whose Init
// has not loaded them: it has no settings location, and what it holds was never read.
[[noreturn]] void RaiseNotInitialised(const char* operation) {
    RaiseError(rt::err::kInvalidProcedureCall,
               QStringLiteral("%1 needs the settings, but Init has not loaded them: "
                              "call Init first (and mend the stored settings if Init failed)")
                   .arg(QLatin1String(operation)));
}

}  // namespace

clsOutputDriver::clsOutputDriver(const MonotonicClock& clock, frmMain& relay)
    : clock_(clock), link_(relay) {}

bool clsOutputDriver::Disable() {
    // What waits (and what the close throws away unsent) leaves after the next Enable.
    output_.Hold();
    link_.Close();
    enabled_ = false;
    return true;
}

// Connect (unless the connection stands), log in, prove the link with a ping. Up to a standing
// connection nothing fails the call but the connection itself; from the login on, a failing
// send ends Enable with its error and leaves Enabled and EnabledAt as they were. Both waits
// last at most one second and process events meanwhile, so the ping reply (and any host call)
// is handled inside them.
bool clsOutputDriver::Enable() {
    if (!settings_.Loaded)
        RaiseNotInitialised("Enable");
    // A stored password the key cannot open is never sent: say so, and how to mend it.
    if (!settings_.PasswordUnreadable.isEmpty()) {
        ShowCriticalMessage(settings_.PasswordUnreadable);
        // What waits leaves after an Enable that succeeds.
        output_.Hold();
        link_.Close();
        enabled_ = false;
        return false;
    }
    // Host code runs inside the waits and may release the driver; keep it alive until done.
    const rt::ComPtr<clsOutputDriver> self(this);
    // Nothing waiting may reach the connection before the login, nor leave inside a new
    // delayed-start window.
    output_.Hold();
    if (!link_.IsOpenOrConnected()) {
        if (!link_.Connect(settings_.Server, settings_.Port)) {
            ShowCriticalMessage(ConnectionFailureText(settings_.Server));
            link_.Close();
            enabled_ = false;
            return false;
        }
    }
    link_.LogIn(settings_.Password);
    if (link_.PingServer()) {
        enabledAt_ = clock_.Now();
        enabled_ = true;
        output_.Resume(settings_.DelayedStart ? enabledAt_ + ChannelOutput::kDelayedStartWindow
                                              : enabledAt_);
        return true;
    }
    ShowCriticalMessage(PingFailureText(settings_.Server));
    link_.Close();
    enabled_ = false;
    return false;
}

QString clsOutputDriver::PluginName() const {
    return QStringLiteral("Varnell Plugin");
}

bool clsOutputDriver::SetChannel(std::int32_t Channel, std::int32_t Value) {
    if (Channel > ChannelOutput::kHighestChannel)
        return false;
    // After an Init that failed half-way the table is half-read (a device's channel may now
    // read 0): nothing goes out, even on a connection that still stands, until an Init
    // loads the settings completely.
    if (!enabled_ || !settings_.Loaded)
        return true;
    if (settings_.DelayedStart && output_.InDelayedStartWindow(enabledAt_))
        return false;
    output_.Send(Channel, Value);
    return true;
}

bool clsOutputDriver::Configure() {
    if (!settings_.Loaded)
        RaiseNotInitialised("Configure");
    // Host code runs inside the dialog's loop and may release the driver; keep it alive.
    const rt::ComPtr<clsOutputDriver> self(this);
    if (std::optional<PluginConfiguration> confirmed =
            frmConfig::Configure(PluginConfiguration{settings_, devices_}))
        ApplyConfiguration(std::move(confirmed->Settings), std::move(confirmed->Devices));
    return false;
}

bool clsOutputDriver::Init(const QString& CallingAppTitle, const QString& MyFilename,
                           rt::ComPtr<rt::IDispatch> LumetraPluginHelper) {
    appTitle_ = CallingAppTitle;
    pluginFile_ = MyFilename;
    helper_ = std::move(LumetraPluginHelper);
    // Cleared first: if the load fails half-way, Term must not write the half-read values
    // over the user's stored settings.
    settings_.Loaded = false;
    QString previous = settings_.Password;  // shares the characters; wiped below if replaced
    ConfigurationLoad load =
        LoadSettings(appTitle_, pluginFile_, PluginConfiguration{settings_, std::move(devices_)});
    // What was read before a damaged key stays with the driver, as it was read.
    settings_ = std::move(load.Values.Settings);
    // A password the load replaced is held by `previous` alone now: wiped. One the load kept
    // (it failed before "PW") is shared and stays.
    WipeText(previous);
    devices_ = std::move(load.Values.Devices);
    // A half-read table is no table to move waiting levels to: they keep their devices as
    // the last complete table had them (and still leave) until an Init loads one.
    if (load.Error)
        throw std::move(*load.Error);
    output_.TableReplaced();
    loaded_ = PluginConfiguration{settings_, devices_};
    // The password is held once, by settings_: Term knows from PasswordChanged whether the
    // session set it.
    loaded_.Settings.Password.clear();
    output_.SetRate(settings_.MaxTelegramsPerSecond);
    link_.RegisterWithRelay(rt::ComPtr<ArrivalReceiver>(this));
    return false;
}

bool clsOutputDriver::Term() {
    if (settings_.Loaded)
        SaveSettings(appTitle_, pluginFile_, PluginConfiguration{settings_, devices_}, loaded_);
    // Closed first: what the close throws away unsent comes back to the line, which Term
    // empties.
    link_.Close();
    output_.Discard();
    return false;
}

void clsOutputDriver::ProcessIncoming(QStringView NewData) {
    // Host code runs inside the helper calls and may release the driver.
    const rt::ComPtr<clsOutputDriver> self(this);
    feedback_.ProcessIncoming(NewData);
}

void clsOutputDriver::ProcessArrival(std::uint64_t connection, QStringView text) {
    link_.TextFromConnection(connection);
    ProcessIncoming(text);
}

bool clsOutputDriver::IsConnected() {
    if (!enabled_)
        return false;
    return link_.ConnectionStands();
}

void clsOutputDriver::ForgetSentValues() {
    const std::int32_t n = devices_.UpperBound();
    for (std::int32_t k = 1; k <= n; ++k)
        devices_.SetLastSendVal(k, kLastSendValUnknown);
}

clsOutputDriver::~clsOutputDriver() {
    WipeText(settings_.Password);
}

void clsOutputDriver::ApplyConfiguration(PluginSettings settings, DeviceTable devices) {
    settings.Loaded = settings_.Loaded;
    // A new password replaces one that could not be read; the same one changes nothing.
    if (settings.Password != settings_.Password) {
        settings.PasswordChanged = true;
        settings.PasswordUnreadable.clear();
        WipeText(settings_.Password);
    } else {
        settings.PasswordChanged = settings_.PasswordChanged;
        settings.PasswordUnreadable = settings_.PasswordUnreadable;
    }
    settings_ = std::move(settings);
    devices_ = std::move(devices);
    output_.TableReplaced();
    output_.SetRate(settings_.MaxTelegramsPerSecond);
}
