// The value carried through dispatch calls: empty, 16-bit Boolean, 16/32-bit integers,
// double, Unicode string, object reference (may be empty), and by-reference forms.
//
// Ownership: a by-value variant owns its string and holds a counted reference to its object.
// A by-reference variant points at storage owned by the caller, which must outlive it;
// reading through it sees the caller's current value.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "runtime/ErrorInfo.h"
#include "runtime/HResult.h"
#include "runtime/Unknown.h"

namespace rt {

class IDispatch;

// Automation type numbers; the host prints these names (I2, I4, R8, ...).
enum class VarType : std::uint16_t {
    Empty = 0,
    I2 = 2,
    I4 = 3,
    R8 = 5,
    BStr = 8,
    Dispatch = 9,
    Bool = 11,
};

// Automation Booleans: True is all bits set.
inline constexpr std::int16_t kVariantTrue = -1;
inline constexpr std::int16_t kVariantFalse = 0;

class Variant {
  public:
    Variant() = default;  // Empty

    static Variant FromBool(bool v);
    static Variant FromI2(std::int16_t v);
    static Variant FromI4(std::int32_t v);
    static Variant FromR8(double v);
    static Variant FromBStr(std::u16string v);
    static Variant FromDispatch(ComPtr<IDispatch> v);  // an empty reference is allowed

    static Variant RefBool(std::int16_t* p);
    static Variant RefI2(std::int16_t* p);
    static Variant RefI4(std::int32_t* p);
    static Variant RefR8(double* p);
    static Variant RefBStr(std::u16string* p);
    static Variant RefDispatch(ComPtr<IDispatch>* p);

    VarType Type() const { return type_; }
    bool IsByRef() const { return byRef_; }

    // The value, read through the reference where there is one. Each requires Type() to match.
    std::int16_t BoolValue() const;  // kVariantTrue or kVariantFalse as stored
    std::int16_t I2Value() const;
    std::int32_t I4Value() const;
    double R8Value() const;
    const std::u16string& BStrValue() const;
    IDispatch* DispatchValue() const;  // not AddRef'd; may be null

    // The caller's storage of a by-reference variant of the matching type, else null.
    std::int16_t* BoolRef() const;
    std::int16_t* I2Ref() const;
    std::int32_t* I4Ref() const;
    double* R8Ref() const;
    std::u16string* BStrRef() const;
    ComPtr<IDispatch>* DispatchRef() const;

  private:
    using Storage = std::variant<std::monostate, std::int16_t, std::int32_t, double, std::u16string,
                                 ComPtr<IDispatch>, void*>;
    VarType type_ = VarType::Empty;
    bool byRef_ = false;
    Storage value_;
};

// Coercions applied to arguments of a call by name, the automation way. Each answers kOk and
// sets *out, or answers kDispException and fills *error: 13 "Type mismatch" for a value that
// has no such form, 6 "Overflow" for a number out of the target's range. Doubles go to
// integers to the nearest, halves to even; strings are read as decimal numbers (blanks at the
// ends ignored) or, for Booleans, "True"/"False" in any case.
HResult ToI2(const Variant& v, std::int16_t* out, ErrorInfo* error);
HResult ToI4(const Variant& v, std::int32_t* out, ErrorInfo* error);
HResult ToR8(const Variant& v, double* out, ErrorInfo* error);
HResult ToBool(const Variant& v, std::int16_t* out, ErrorInfo* error);
HResult ToBStr(const Variant& v, std::u16string* out, ErrorInfo* error);
// Empty gives an empty reference; a non-object value is a type mismatch.
HResult ToDispatch(const Variant& v, ComPtr<IDispatch>* out, ErrorInfo* error);

// The automation name of a type: "Empty", "Boolean"/"I2"/"I4"/"R8"/"String"/"Object".
const char* TypeName(VarType t);

}  // namespace rt
