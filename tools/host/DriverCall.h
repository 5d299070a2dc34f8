// One call into a driver by name, with the line the host prints for it:
// "OPERATION -> VALUE" or "OPERATION -> error NUMBER: DESCRIPTION".
//
// The caller keeps its own reference to the driver for the length of the call (calls may
// run nested event loops). GUI thread only; never throws.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runtime/Dispatch.h"
#include "runtime/ErrorInfo.h"
#include "runtime/HResult.h"
#include "runtime/Variant.h"

namespace host {

struct DriverCallResult {
    rt::HResult hr = rt::kOk;
    rt::Variant value;
    rt::ErrorInfo error;
    std::u16string_view operation;  // the name called (a literal at the call sites)

    bool Failed() const { return rt::Failed(hr); }
    // The printed form of the outcome; made only when asked for, since the bridge prints
    // hardly any of its many SetChannel calls.
    std::string Line() const;
    // True when the call answered the Boolean True.
    bool IsTrue() const;
};

DriverCallResult CallDriver(rt::IDispatch* driver, std::u16string_view operation,
                            std::span<rt::Variant> args);

}  // namespace host
