// Test access to the real plug-in module: registered in the test's temporary home, created
// by its programmatic name through the runtime, and called by name as the host calls it.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Dispatch.h"

class QDialog;

// The built module's path (VARNELL_BIN_DIR/Varnell.out.so).
std::string ModulePath();

// Registers the module; fails the current test on error.
void RegisterModule();

// The outcome of one call by name.
struct CallResult {
    rt::HResult hr = rt::kOk;
    rt::Variant value;
    rt::ErrorInfo error;

    bool Failed() const { return rt::Failed(hr); }
    // The Boolean result; the test fails if the call failed or answered something else.
    bool Bool() const;
    QString Text() const;
};

class DriverHandle {
  public:
    // Creates Varnell.clsOutputDriver through the runtime.
    DriverHandle();
    explicit operator bool() const { return static_cast<bool>(object_); }
    rt::IDispatch* Get() const { return object_.Get(); }

    // Calls by name; every argument by reference to storage that lives for the call.
    CallResult Call(const char16_t* name, std::vector<rt::Variant> args = {});

    CallResult Init(const QString& title, const QString& file,
                    rt::ComPtr<rt::IDispatch> helper = {});
    CallResult Term() { return Call(u"Term"); }
    CallResult Disable() { return Call(u"Disable"); }
    CallResult Enable() { return Call(u"Enable"); }
    CallResult Configure() { return Call(u"Configure"); }
    CallResult PluginName() { return Call(u"PluginName"); }
    CallResult SetChannel(std::int32_t channel, std::int32_t value);

  private:
    rt::ComPtr<rt::IDispatch> object_;
};

// Once the configuration dialog shows, runs `act` on it (inside its modal loop); gives up
// after about five seconds.
void WhenDialogShows(std::function<void(QDialog*)> act);
// Replaces the text of the dialog's line edit `name`; clicks its push button `name`. Each
// fails the current test when the dialog has no such control.
void Retype(QDialog* dialog, const char* name, const QString& text);
void Press(QDialog* dialog, const char* name);
