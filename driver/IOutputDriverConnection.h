// IOutputDriverConnection: a second interface of clsOutputDriver, for hosts that keep the
// plug-in connected on their own (varnell-bridge). Found through the runtime's query for an
// interface on the object the host created; _clsOutputDriver, its members and ids and the
// type library stay as they were published, so a host bound to them sees no change.
//
// Not dual and not in the type library: called directly only, by code that knows this
// declaration. Contract as _clsOutputDriver's: parameters by reference and left unchanged; a
// call answers kOk and sets *result, or kDispException with *error filled. Nothing throws.
#pragma once

#include <cstdint>

#include "runtime/ErrorInfo.h"
#include "runtime/Unknown.h"

namespace Varnell {

class IOutputDriverConnection : public rt::IUnknown {
  public:
    using Base = rt::IUnknown;
    static constexpr rt::Guid kIid{
        0xD7E04049, 0x5514, 0x4926, {0x9D, 0xF6, 0x6A, 0x85, 0x28, 0x7C, 0x15, 0x3A}};

    // True while the driver is enabled and the server has neither closed nor reset its
    // connection, as far as the system knows; sends nothing. For hosts that send rarely and
    // want to learn of a lost server without a level change.
    virtual rt::HResult IsConnected(std::int16_t* result, rt::ErrorInfo* error) = 0;
    // Every device forgets the value last sent to it, so the next level SetChannel gives it
    // goes out even when it equals that value: a host re-asserts its current levels on a new
    // connection (a server that restarted may have lost them) by forgetting, then calling
    // SetChannel for each channel. Sends nothing itself; telegrams waiting for their turn
    // keep waiting.
    virtual rt::HResult ForgetSentValues(rt::ErrorInfo* error) = 0;

  protected:
    ~IOutputDriverConnection() = default;
};

}  // namespace Varnell
