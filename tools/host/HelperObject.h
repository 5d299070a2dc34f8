// The host's helper object, handed to the driver's Init: it answers
// Lumetra_DMXIn_SetChannel(Channel, Level) by printing "DMXIn CHANNEL TYPE:LEVEL", which is
// what the lighting host would feed into its DMX input.
//
// Lifecycle: reference-counted (rt::MakeObject); the driver holds a reference from Init on.
// Runs on the GUI thread. Members are found by name without regard to case; any other name
// answers error 438.
#pragma once

#include "runtime/ComObject.h"
#include "runtime/Dispatch.h"
#include "tools/host/HostOutput.h"

namespace host {

class LumetraHelper final : public rt::ComObject<rt::IDispatch> {
  public:
    explicit LumetraHelper(LineSink sink);

    rt::HResult GetIdOfName(std::u16string_view name, rt::DispId* id) override;
    rt::HResult Invoke(rt::DispId id, std::span<rt::Variant> args, rt::Variant* result,
                       rt::ErrorInfo* error) override;

  private:
    LineSink sink_;
};

}  // namespace host
