#include "tools/host/VariantText.h"

#include <cstdio>

#include "runtime/Activation.h"
#include "runtime/Dispatch.h"
#include "tools/host/OutputQuoting.h"

namespace host {

std::string FormatValue(const rt::Variant& value) {
    switch (value.Type()) {
        case rt::VarType::Empty:
            return "Empty";
        case rt::VarType::Bool: {
            const std::int16_t b = value.BoolValue();
            if (b == rt::kVariantTrue)
                return "True";
            if (b == rt::kVariantFalse)
                return "False";
            return "Boolean(" + std::to_string(b) + ")";
        }
        case rt::VarType::I2:
            return std::to_string(value.I2Value());
        case rt::VarType::I4:
            return std::to_string(value.I4Value());
        case rt::VarType::R8:
            return FormatDouble(value.R8Value());
        case rt::VarType::BStr:
            return QuoteText(value.BStrValue());
        case rt::VarType::Dispatch:
            return value.DispatchValue() ? "Object" : "Nothing";
    }
    return "?";
}

std::string FormatTypedValue(const rt::Variant& value) {
    return std::string(rt::TypeName(value.Type())) + ":" + FormatValue(value);
}

std::string FormatError(rt::HResult hr, const rt::ErrorInfo& error) {
    if (error.number != 0) {
        return "error " + std::to_string(error.number) + ": " + EscapeText(error.description);
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return std::string("error ") + code + ": " + rt::DescribeHResult(hr);
}

}  // namespace host
