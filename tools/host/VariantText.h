// The printed form of values and errors that come back through dispatch.
//
// Pure functions over runtime values; no state.
#pragma once

#include <string>

#include "runtime/ErrorInfo.h"
#include "runtime/HResult.h"
#include "runtime/Variant.h"

namespace host {

// "Empty", "True"/"False", a number, a quoted string, "Object"/"Nothing". A Boolean holding
// anything but -1 or 0 shows as "Boolean(n)", so that a wrong True is not hidden.
std::string FormatValue(const rt::Variant& value);

// The value with its type for the helper's DMX input lines: "I2:255", "R8:127.49999999999999".
std::string FormatTypedValue(const rt::Variant& value);

// "error NUMBER: DESCRIPTION" (description escaped, not quoted). A failure without an error
// number shows the status code in hex and its meaning.
std::string FormatError(rt::HResult hr, const rt::ErrorInfo& error);

}  // namespace host
