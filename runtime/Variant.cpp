// Variant storage and the automation coercions used by calls by name.
#include "runtime/Variant.h"

#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "runtime/Dispatch.h"

namespace rt {

namespace {

const std::u16string& EmptyString() {
    static const std::u16string empty;
    return empty;
}

HResult Fail(std::int32_t number, ErrorInfo* error) {
    if (error)
        *error = StandardError(number);
    return kDispException;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Reads a decimal number: optional sign, digits with at most one "." among or around them
// (at least one digit), optional exponent; blanks at both ends ignored. The reading does not
// depend on the process locale. nullopt when the text is not such a number; an infinity
// when its magnitude is beyond the double range.
std::optional<double> ParseDecimal(std::u16string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    std::string ascii;
    ascii.reserve(end - begin);
    std::size_t i = begin;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-')
            ascii += '-';
        ++i;
    }
    int digits = 0;
    bool point = false;
    for (; i < end; ++i) {
        const char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            ++digits;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            break;
        }
        ascii += static_cast<char>(c);
    }
    if (digits == 0)
        return std::nullopt;
    if (i < end && (text[i] == u'e' || text[i] == u'E')) {
        ascii += 'e';
        ++i;
        if (i < end && (text[i] == u'+' || text[i] == u'-'))
            ascii += static_cast<char>(text[i++]);
        int expDigits = 0;
        for (; i < end && text[i] >= u'0' && text[i] <= u'9'; ++i, ++expDigits) {
            ascii += static_cast<char>(text[i]);
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != end)
        return std::nullopt;
    // strtod_l in the C locale: the process locale may use a decimal comma. Underflow gives
    // zero or a subnormal (accepted), overflow an infinity (reported by the caller).
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(ascii.c_str(), nullptr, cLocale);
}

double RoundHalfEven(double x) {
    const double floor = std::floor(x);
    const double diff = x - floor;
    if (diff < 0.5)
        return floor;
    if (diff > 0.5)
        return floor + 1.0;
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

// The value as a double for the numeric targets; Empty is 0. Fails with 13 for objects and
// non-numeric strings, 6 for strings beyond the double range.
HResult NumericValue(const Variant& v, double* out, ErrorInfo* error) {
    switch (v.Type()) {
        case VarType::Empty:
            *out = 0.0;
            return kOk;
        case VarType::Bool:
            *out = v.BoolValue() != 0 ? -1.0 : 0.0;
            return kOk;
        case VarType::I2:
            *out = v.I2Value();
            return kOk;
        case VarType::I4:
            *out = v.I4Value();
            return kOk;
        case VarType::R8:
            *out = v.R8Value();
            return kOk;
        case VarType::BStr: {
            const std::optional<double> value = ParseDecimal(v.BStrValue());
            if (!value)
                return Fail(err::kTypeMismatch, error);
            if (std::isinf(*value))
                return Fail(err::kOverflow, error);
            *out = *value;
            return kOk;
        }
        case VarType::Dispatch:
            break;
    }
    return Fail(err::kTypeMismatch, error);
}

template <class Int>
HResult ToInteger(const Variant& v, Int* out, ErrorInfo* error) {
    double value = 0.0;
    if (const HResult hr = NumericValue(v, &value, error); Failed(hr))
        return hr;
    const double rounded = RoundHalfEven(value);  // NaN stays NaN and fails below
    if (!(rounded >= static_cast<double>(std::numeric_limits<Int>::min()) &&
          rounded <= static_cast<double>(std::numeric_limits<Int>::max()))) {
        return Fail(err::kOverflow, error);
    }
    *out = static_cast<Int>(rounded);
    return kOk;
}

std::u16string Widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Doubles as text the automation way: at most 15 significant digits, no trailing zeros,
// exponent form ("1E+20") for very large and very small magnitudes; independent of locale.
std::u16string FormatDouble(double value) {
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::general, 15);
    std::string text(buffer.data(), ec == std::errc() ? end : buffer.data());
    for (char& c : text) {
        if (c == 'e')
            c = 'E';
    }
    return Widen(text);
}

}  // namespace

Variant Variant::FromBool(bool v) {
    Variant r;
    r.type_ = VarType::Bool;
    r.value_ = v ? kVariantTrue : kVariantFalse;
    return r;
}

Variant Variant::FromI2(std::int16_t v) {
    Variant r;
    r.type_ = VarType::I2;
    r.value_ = v;
    return r;
}

Variant Variant::FromI4(std::int32_t v) {
    Variant r;
    r.type_ = VarType::I4;
    r.value_ = v;
    return r;
}

Variant Variant::FromR8(double v) {
    Variant r;
    r.type_ = VarType::R8;
    r.value_ = v;
    return r;
}

Variant Variant::FromBStr(std::u16string v) {
    Variant r;
    r.type_ = VarType::BStr;
    r.value_ = std::move(v);
    return r;
}

Variant Variant::FromDispatch(ComPtr<IDispatch> v) {
    Variant r;
    r.type_ = VarType::Dispatch;
    r.value_ = std::move(v);
    return r;
}

#define RT_VARIANT_REF(Name, Type, Tag)   \
    Variant Variant::Name(Type* p) {      \
        Variant r;                        \
        r.type_ = VarType::Tag;           \
        r.byRef_ = true;                  \
        r.value_ = static_cast<void*>(p); \
        return r;                         \
    }
RT_VARIANT_REF(RefBool, std::int16_t, Bool)
RT_VARIANT_REF(RefI2, std::int16_t, I2)
RT_VARIANT_REF(RefI4, std::int32_t, I4)
RT_VARIANT_REF(RefR8, double, R8)
RT_VARIANT_REF(RefBStr, std::u16string, BStr)
RT_VARIANT_REF(RefDispatch, ComPtr<IDispatch>, Dispatch)
#undef RT_VARIANT_REF

// Accessors: a by-reference variant reads the caller's storage; a type that does not match
// (or a null reference) reads as zero, an empty string or an empty object.
#define RT_VARIANT_ACCESS(Value, Ref, Type, Stored, Tag, Default) \
    Type* Variant::Ref() const {                                  \
        if (type_ != VarType::Tag || !byRef_)                     \
            return nullptr;                                       \
        return static_cast<Type*>(std::get<void*>(value_));       \
    }                                                             \
    Stored Variant::Value() const {                               \
        if (type_ != VarType::Tag)                                \
            return Default;                                       \
        if (byRef_) {                                             \
            const Type* p = Ref();                                \
            return p ? *p : Default;                              \
        }                                                         \
        return std::get<Type>(value_);                            \
    }
RT_VARIANT_ACCESS(BoolValue, BoolRef, std::int16_t, std::int16_t, Bool, kVariantFalse)
RT_VARIANT_ACCESS(I2Value, I2Ref, std::int16_t, std::int16_t, I2, 0)
RT_VARIANT_ACCESS(I4Value, I4Ref, std::int32_t, std::int32_t, I4, 0)
RT_VARIANT_ACCESS(R8Value, R8Ref, double, double, R8, 0.0)
RT_VARIANT_ACCESS(BStrValue, BStrRef, std::u16string, const std::u16string&, BStr, EmptyString())
#undef RT_VARIANT_ACCESS

ComPtr<IDispatch>* Variant::DispatchRef() const {
    if (type_ != VarType::Dispatch || !byRef_)
        return nullptr;
    return static_cast<ComPtr<IDispatch>*>(std::get<void*>(value_));
}

IDispatch* Variant::DispatchValue() const {
    if (type_ != VarType::Dispatch)
        return nullptr;
    if (byRef_) {
        const ComPtr<IDispatch>* p = DispatchRef();
        return p ? p->Get() : nullptr;
    }
    return std::get<ComPtr<IDispatch>>(value_).Get();
}

HResult ToI2(const Variant& v, std::int16_t* out, ErrorInfo* error) {
    if (!out)
        return kPointer;
    return ToInteger(v, out, error);
}

HResult ToI4(const Variant& v, std::int32_t* out, ErrorInfo* error) {
    if (!out)
        return kPointer;
    return ToInteger(v, out, error);
}

HResult ToR8(const Variant& v, double* out, ErrorInfo* error) {
    if (!out)
        return kPointer;
    return NumericValue(v, out, error);
}

HResult ToBool(const Variant& v, std::int16_t* out, ErrorInfo* error) {
    if (!out)
        return kPointer;
    if (v.Type() == VarType::BStr) {
        std::u16string_view text = v.BStrValue();
        while (!text.empty() && IsBlank(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && IsBlank(text.back()))
            text.remove_suffix(1);
        if (EqualsIgnoringCase(text, u"True")) {
            *out = kVariantTrue;
            return kOk;
        }
        if (EqualsIgnoringCase(text, u"False")) {
            *out = kVariantFalse;
            return kOk;
        }
    }
    double value = 0.0;
    if (const HResult hr = NumericValue(v, &value, error); Failed(hr))
        return hr;
    *out = value != 0.0 ? kVariantTrue : kVariantFalse;
    return kOk;
}

HResult ToBStr(const Variant& v, std::u16string* out, ErrorInfo* error) {
    if (!out)
        return kPointer;
    switch (v.Type()) {
        case VarType::Empty:
            out->clear();
            return kOk;
        case VarType::Bool:
            *out = v.BoolValue() != 0 ? u"True" : u"False";
            return kOk;
        case VarType::I2:
            *out = Widen(std::to_string(v.I2Value()));
            return kOk;
        case VarType::I4:
            *out = Widen(std::to_string(v.I4Value()));
            return kOk;
        case VarType::R8:
            *out = FormatDouble(v.R8Value());
            return kOk;
        case VarType::BStr:
            *out = v.BStrValue();
            return kOk;
        case VarType::Dispatch:
            break;
    }
    return Fail(err::kTypeMismatch, error);
}

HResult ToDispatch(const Variant& v, ComPtr<IDispatch>* out, ErrorInfo* error) {
    if (!out)
        return kPointer;
    if (v.Type() == VarType::Empty) {
        out->Reset();
        return kOk;
    }
    if (v.Type() != VarType::Dispatch)
        return Fail(err::kTypeMismatch, error);
    *out = ComPtr<IDispatch>(v.DispatchValue());
    return kOk;
}

const char* TypeName(VarType t) {
    switch (t) {
        case VarType::Empty:
            return "Empty";
        case VarType::Bool:
            return "Boolean";
        case VarType::I2:
            return "I2";
        case VarType::I4:
            return "I4";
        case VarType::R8:
            return "R8";
        case VarType::BStr:
            return "String";
        case VarType::Dispatch:
            return "Object";
    }
    return "Unknown";
}

}  // namespace rt
