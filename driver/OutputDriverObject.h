// The plug-in class's face to the host: implements _clsOutputDriver (directly and by name)
// and IOutputDriverConnection (directly) over one clsOutputDriver.
//
// Ownership: created by the class object with one reference for the host; holds a counted
// reference to its clsOutputDriver, which the relay may hold too (so the driver can outlive
// this face). Every call ends with a result or an error (number and description); no C++
// exception leaves a method.
#pragma once

#include "driver/IOutputDriverConnection.h"
#include "driver/_clsOutputDriver.h"
#include "driver/clsOutputDriver.h"
#include "runtime/ComObject.h"

class OutputDriverObject final
    : public rt::ComObject<Varnell::_clsOutputDriver, Varnell::IOutputDriverConnection> {
  public:
    OutputDriverObject();

    // The driver behind this face (for tests and tools inside the module).
    clsOutputDriver& Driver() { return *driver_.Get(); }

    // IDispatch
    rt::HResult GetIdOfName(std::u16string_view name, rt::DispId* id) override;
    rt::HResult Invoke(rt::DispId id, std::span<rt::Variant> args, rt::Variant* result,
                       rt::ErrorInfo* error) override;

    // _clsOutputDriver
    rt::HResult Disable(std::int16_t* result, rt::ErrorInfo* error) override;
    rt::HResult Enable(std::int16_t* result, rt::ErrorInfo* error) override;
    rt::HResult PluginName(std::u16string* result, rt::ErrorInfo* error) override;
    rt::HResult SetChannel(std::int32_t* Channel, std::int32_t* Value, std::int16_t* result,
                           rt::ErrorInfo* error) override;
    rt::HResult Configure(std::int16_t* result, rt::ErrorInfo* error) override;
    rt::HResult Init(std::u16string* CallingAppTitle, std::u16string* MyFilename,
                     rt::ComPtr<rt::IDispatch>* LumetraPluginHelper, std::int16_t* result,
                     rt::ErrorInfo* error) override;
    rt::HResult Term(std::int16_t* result, rt::ErrorInfo* error) override;
    rt::HResult ProcessIncoming(std::u16string* NewData, rt::ErrorInfo* error) override;

    // IOutputDriverConnection
    rt::HResult IsConnected(std::int16_t* result, rt::ErrorInfo* error) override;
    rt::HResult ForgetSentValues(rt::ErrorInfo* error) override;

  private:
    ~OutputDriverObject() override = default;

    rt::ComPtr<clsOutputDriver> driver_;
};
