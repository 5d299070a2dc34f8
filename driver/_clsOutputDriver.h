// _clsOutputDriver: the default interface of the plug-in class, dual: callable directly
// through these methods and by name through IDispatch (member ids 1 to 8 in this order).
// Published: its identifier, members and ids never change. What hosts of our own ask beyond
// it is in IOutputDriverConnection.h, a second interface of the class.
//
// Contract of every method: each parameter is passed by reference and left unchanged. A call
// answers kOk and sets *result, or answers kDispException with *error holding the automation
// error number and description. Nothing throws. Booleans are 16 bits: True -1, False 0.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/Dispatch.h"
#include "runtime/ErrorInfo.h"

namespace Varnell {

class _clsOutputDriver : public rt::IDispatch {
  public:
    using Base = rt::IDispatch;
    static constexpr rt::Guid kIid{
        0x06CC87D7, 0x74EC, 0x4997, {0x95, 0xED, 0x98, 0x1F, 0x4A, 0xE3, 0xF9, 0xEB}};

    enum Member : rt::DispId {
        kDisable = 1,
        kEnable,
        kPluginName,
        kSetChannel,
        kConfigure,
        kInit,
        kTerm,
        kProcessIncoming,
    };

    virtual rt::HResult Disable(std::int16_t* result, rt::ErrorInfo* error) = 0;
    virtual rt::HResult Enable(std::int16_t* result, rt::ErrorInfo* error) = 0;
    virtual rt::HResult PluginName(std::u16string* result, rt::ErrorInfo* error) = 0;
    virtual rt::HResult SetChannel(std::int32_t* Channel, std::int32_t* Value, std::int16_t* result,
                                   rt::ErrorInfo* error) = 0;
    virtual rt::HResult Configure(std::int16_t* result, rt::ErrorInfo* error) = 0;
    virtual rt::HResult Init(std::u16string* CallingAppTitle, std::u16string* MyFilename,
                             rt::ComPtr<rt::IDispatch>* LumetraPluginHelper, std::int16_t* result,
                             rt::ErrorInfo* error) = 0;
    virtual rt::HResult Term(std::int16_t* result, rt::ErrorInfo* error) = 0;
    virtual rt::HResult ProcessIncoming(std::u16string* NewData, rt::ErrorInfo* error) = 0;

  protected:
    ~_clsOutputDriver() = default;
};

}  // namespace Varnell
