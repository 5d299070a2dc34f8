#include "tools/host/HelperObject.h"

#include "tools/host/VariantText.h"

namespace host {
namespace {

constexpr rt::DispId kDmxInSetChannel = 1;

const rt::MemberTable& Members() {
    static const rt::MemberTable table{{u"Lumetra_DMXIn_SetChannel", kDmxInSetChannel}};
    return table;
}

rt::HResult Raise(rt::HResult hr, std::int32_t number, rt::ErrorInfo* error) {
    if (error)
        *error = rt::StandardError(number);
    return hr;
}

}  // namespace

LumetraHelper::LumetraHelper(LineSink sink)
    : sink_([sink = std::move(sink)](std::int32_t channel, const rt::Variant& level) {
          sink("DMXIn " + std::to_string(channel) + " " + FormatTypedValue(level));
      }) {}

LumetraHelper::LumetraHelper(LevelSink sink) : sink_(std::move(sink)) {}

rt::HResult LumetraHelper::GetIdOfName(std::u16string_view name, rt::DispId* id) {
    if (!id)
        return rt::kPointer;
    const auto found = Members().Find(name);
    if (!found)
        return rt::kUnknownName;
    *id = *found;
    return rt::kOk;
}

rt::HResult LumetraHelper::Invoke(rt::DispId id, std::span<rt::Variant> args, rt::Variant* result,
                                  rt::ErrorInfo* error) {
    if (result)
        *result = rt::Variant();
    if (id != kDmxInSetChannel) {
        return Raise(rt::kMemberNotFound, rt::err::kObjectDoesNotSupport, error);
    }
    if (args.size() != 2)
        return Raise(rt::kBadParamCount, rt::err::kWrongArgumentCount, error);
    std::int32_t channel = 0;
    rt::ErrorInfo coerced;
    if (rt::Failed(rt::ToI4(args[0], &channel, &coerced))) {
        if (error)
            *error = coerced;
        return rt::kDispException;
    }
    const rt::VarType type = args[1].Type();
    if (type != rt::VarType::I2 && type != rt::VarType::I4 && type != rt::VarType::R8) {
        return Raise(rt::kTypeMismatch, rt::err::kTypeMismatch, error);
    }
    try {
        sink_(channel, args[1]);
    } catch (...) {
        return Raise(rt::kDispException, rt::err::kInternalError, error);
    }
    return rt::kOk;
}

}  // namespace host
