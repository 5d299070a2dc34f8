// The plug-in as the host sees it: the driver's whole state and its operations.
//
// Lifecycle: created empty (not initialised); Init once, first; then any sequence of Enable,
// Disable, Configure, SetChannel and ProcessIncoming; Term once, last; PluginName and
// IsConnected at any time. Operations run on the host's GUI thread only. A failing step
// throws PluginError and ends the operation there: the steps before it stay done.
// OutputDriverObject, the class's face to the host, turns that into the call's error, so
// nothing throws across the module boundary.
//
// Ownership: reference-counted. The host's object holds one reference; the relay frmMain
// holds another to the driver whose Init ran last (the driver is the relay's ArrivalReceiver).
// The driver holds a counted reference to the host's helper object from Init on, and owns its
// link to the server (link/ServerLink.h), which every driver of the process shares one socket
// through.
//
// The fields are public: they are the driver's state as the algorithms name it, read and
// written by the operations defined in driver/, settings/, link/ and dialog/.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>

#include "link/ArrivalReceiver.h"
#include "link/ChannelOutput.h"
#include "link/ServerLink.h"
#include "link/ValueFeedback.h"
#include "model/DeviceTable.h"
#include "model/MonotonicClock.h"
#include "runtime/ComObject.h"
#include "runtime/Dispatch.h"

// Operations that need the settings (Enable, Configure) refuse to run on a driver whose Init
// has not loaded them: it has no settings location, and what it holds was never read.
// Throws PluginError 5 naming the operation.
[[noreturn]] void RaiseNotInitialised(const char* operation);

class clsOutputDriver final : public rt::ComObject<ArrivalReceiver> {
  public:
    // clock: the monotonic clock of the delayed-start window (tests step their own).
    explicit clsOutputDriver(const MonotonicClock& clock = MonotonicClock::System());

    // --- Operations of the host interface, in the interface's order ---
    bool Disable();                                             // driver/clsOutputDriver.cpp
    bool Enable();                                              // driver/clsOutputDriver.cpp
    QString PluginName() const;                                 // driver/clsOutputDriver.cpp
    bool SetChannel(std::int32_t Channel, std::int32_t Value);  // driver/clsOutputDriver.cpp
    bool Configure();                                           // driver/clsOutputDriver.cpp
    bool Init(const QString& CallingAppTitle, const QString& MyFilename,
              rt::ComPtr<rt::IDispatch> LumetraPluginHelper);  // driver/clsOutputDriver.cpp
    bool Term();                                               // driver/clsOutputDriver.cpp
    void ProcessIncoming(QStringView NewData) override;        // driver/clsOutputDriver.cpp
    bool IsConnected();                                        // driver/clsOutputDriver.cpp

    // The driver's link to the server: its receive buffer and ping flag, the connection.
    ServerLink& Link() override { return link_; }

    // --- Driver state ---
    QString AppTitle;
    QString PluginFile;
    DeviceTable Devices;
    QString Server;
    std::int32_t Port = 0;
    QString Password;
    bool DelayedStart = false;
    bool Enabled = false;
    rt::ComPtr<rt::IDispatch> PluginHelper;
    MonotonicClock::time_point EnabledAt{};

    // True once an Init has loaded the settings completely; False again while an Init runs
    // and after one that failed. Until then Term must not write the store (what the driver
    // holds was never loaded from it), and SetChannel sends nothing and value reports are
    // dropped, also on a connection that an earlier Enable left standing.
    bool SettingsLoaded = false;

  private:
    ~clsOutputDriver() override = default;
    friend class rt::ComObject<ArrivalReceiver>;

    const MonotonicClock& clock_;
    ServerLink link_;
    ChannelOutput output_{Devices, link_, clock_};
    ValueFeedback feedback_{link_, Devices, PluginHelper, SettingsLoaded};
};
