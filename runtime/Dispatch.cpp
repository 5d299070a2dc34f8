// Name lookup and late-bound calls.
#include "runtime/Dispatch.h"

namespace rt {

namespace {

char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c;
}

// The error a failed Invoke stands for, when the member did not say.
ErrorInfo ErrorForResult(HResult hr) {
    switch (hr) {
        case kMemberNotFound:
        case kUnknownName:
        case kNotImplemented:
            return StandardError(err::kObjectDoesNotSupport);
        case kBadParamCount:
            return StandardError(err::kWrongArgumentCount);
        case kTypeMismatch:
            return StandardError(err::kTypeMismatch);
        case kOutOfMemory:
            return StandardError(err::kOutOfMemory);
        case kPointer:
            return StandardError(err::kObjectVariableNotSet);
        case kInvalidArg:
            return StandardError(err::kInvalidProcedureCall);
        default:
            return StandardError(err::kInternalError);
    }
}

}  // namespace

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

MemberTable::MemberTable(std::initializer_list<std::pair<std::u16string_view, DispId>> members) {
    members_.reserve(members.size());
    for (const auto& [name, id] : members)
        members_.emplace_back(std::u16string(name), id);
}

std::optional<DispId> MemberTable::Find(std::u16string_view name) const {
    for (const auto& [member, id] : members_) {
        if (EqualsIgnoringCase(member, name))
            return id;
    }
    return std::nullopt;
}

HResult CallByName(IDispatch* object, std::u16string_view name, std::span<Variant> args,
                   Variant* result, ErrorInfo* error) {
    ErrorInfo scratch;
    ErrorInfo& e = error ? *error : scratch;
    e = ErrorInfo{};
    if (result)
        *result = Variant();
    if (!object) {
        e = StandardError(err::kObjectVariableNotSet);
        return kPointer;
    }
    DispId id = 0;
    if (Failed(object->GetIdOfName(name, &id))) {
        e = StandardError(err::kObjectDoesNotSupport);
        return kUnknownName;
    }
    const HResult hr = object->Invoke(id, args, result, &e);
    // Every failure reaches the caller with a number and a description, also when the
    // member answered only a status.
    if (Failed(hr) && e.number == 0) {
        const std::u16string source = e.source;
        e = ErrorForResult(hr);
        e.source = source;
    }
    if (Failed(hr) && e.description.empty())
        e.description = StandardDescription(e.number);
    return hr;
}

}  // namespace rt
