// The host's helper object, handed to the driver's Init: it answers
// Lumetra_DMXIn_SetChannel(Channel, Level) by printing "DMXIn CHANNEL TYPE:LEVEL", which is
// what the lighting host would feed into its DMX input, or by handing channel and level to a
// LevelSink (the bridge writes them into its DMX feedback frame).
//
// Lifecycle: reference-counted (rt::MakeObject); the driver holds a reference from Init on.
// Runs on the GUI thread. Members are found by name without regard to case; any other name
// answers error 438.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/ComObject.h"
#include "runtime/Dispatch.h"
#include "tools/host/HostOutput.h"

namespace host {

// Receives each call's channel and level (an I2, I4 or R8 value) after they were checked.
using LevelSink = std::function<void(std::int32_t channel, const rt::Variant& level)>;

class LumetraHelper final : public rt::ComObject<rt::IDispatch> {
  public:
    explicit LumetraHelper(LineSink sink);
    explicit LumetraHelper(LevelSink sink);

    rt::HResult GetIdOfName(std::u16string_view name, rt::DispId* id) override;
    rt::HResult Invoke(rt::DispId id, std::span<rt::Variant> args, rt::Variant* result,
                       rt::ErrorInfo* error) override;

  private:
    LevelSink sink_;
};

}  // namespace host
