// Late binding: members found by name and invoked by id with positional arguments.
//
// Contract: GetIdOfName compares names without regard to letter case. Invoke takes the
// arguments in their natural order (first argument first); a by-reference argument lets the
// member read (and, where it chooses, write) the caller's storage. A member that fails answers
// kDispException and fills *error with its error number and description; bad calls answer
// kMemberNotFound, kBadParamCount or kTypeMismatch and fill *error too (438, 450, 13).
// Nothing throws.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/ErrorInfo.h"
#include "runtime/Unknown.h"
#include "runtime/Variant.h"

namespace rt {

using DispId = std::int32_t;

class IDispatch : public IUnknown {
  public:
    using Base = IUnknown;
    static constexpr Guid kIid{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

    virtual HResult GetIdOfName(std::u16string_view name, DispId* id) = 0;
    // result may be null when the caller does not want it; it is left Empty for members
    // without a result.
    virtual HResult Invoke(DispId id, std::span<Variant> args, Variant* result,
                           ErrorInfo* error) = 0;

  protected:
    ~IDispatch() = default;
};

// Name lookup for an IDispatch implementation: names compared without regard to ASCII case.
class MemberTable {
  public:
    MemberTable(std::initializer_list<std::pair<std::u16string_view, DispId>> members);
    std::optional<DispId> Find(std::u16string_view name) const;

  private:
    std::vector<std::pair<std::u16string, DispId>> members_;
};

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

// Finds a member by name and invokes it. An unknown name answers kUnknownName with error
// 438 "Object doesn't support this property or method"; an empty object answers kPointer
// with error 91.
HResult CallByName(IDispatch* object, std::u16string_view name, std::span<Variant> args,
                   Variant* result, ErrorInfo* error);

}  // namespace rt
