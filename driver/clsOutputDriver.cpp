// The driver's lifecycle operations: Init, Term, Disable, PluginName, Configure, and the
// connection query IsConnected.
#include "driver/clsOutputDriver.h"

#include "dialog/frmConfig.h"
#include "link/TcpClientSocket.h"
#include "link/frmMain.h"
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
    frmMain::Instance().SetParent(rt::ComPtr<clsOutputDriver>(this));
    return false;
}

bool clsOutputDriver::Term() {
    if (SettingsLoaded) {
        SaveSettings(AppTitle, PluginFile,
                     SettingsFields{Server, Port, Password, DelayedStart, Devices});
    }
    frmMain::Instance().CloseSocket();
    return false;
}

bool clsOutputDriver::Disable() {
    frmMain::Instance().CloseSocket();
    Enabled = false;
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

bool clsOutputDriver::IsConnected() {
    if (!Enabled)
        return false;
    TcpClientSocket& socket = frmMain::Instance().wskArtSend;
    if (socket.State() != TcpClientSocket::sckConnected)
        return false;
    // The same question a send asks first, so a server that closed or reset the connection
    // while no event was handled is seen here too; the connection then counts as gone, as
    // after a refused send.
    try {
        socket.CheckPeer();
    } catch (const PluginError&) {
        return false;
    }
    return true;
}
