#include "tools/host/DriverCall.h"

#include <QString>

#include "tools/host/VariantText.h"

namespace host {

bool DriverCallResult::IsTrue() const {
    return !Failed() && value.Type() == rt::VarType::Bool && value.BoolValue() == rt::kVariantTrue;
}

DriverCallResult CallDriver(rt::IDispatch* driver, std::u16string_view operation,
                            std::span<rt::Variant> args) {
    DriverCallResult r;
    r.hr = rt::CallByName(driver, operation, args, &r.value, &r.error);
    const std::string op = QString::fromStdU16String(std::u16string(operation)).toStdString();
    r.line = op + " -> " + (r.Failed() ? FormatError(r.hr, r.error) : FormatValue(r.value));
    return r;
}

}  // namespace host
