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
    r.operation = operation;
    r.hr = rt::CallByName(driver, operation, args, &r.value, &r.error);
    return r;
}

std::string DriverCallResult::Line() const {
    const std::string op = QString::fromStdU16String(std::u16string(operation)).toStdString();
    return op + " -> " + (Failed() ? FormatError(hr, error) : FormatValue(value));
}

}  // namespace host
