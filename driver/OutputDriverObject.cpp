#include "driver/OutputDriverObject.h"

#include <exception>
#include <new>

#include "model/PluginError.h"

namespace {

using Varnell::_clsOutputDriver;

const rt::MemberTable& Members() {
    static const rt::MemberTable table{
        {u"Disable", _clsOutputDriver::kDisable},
        {u"Enable", _clsOutputDriver::kEnable},
        {u"PluginName", _clsOutputDriver::kPluginName},
        {u"SetChannel", _clsOutputDriver::kSetChannel},
        {u"Configure", _clsOutputDriver::kConfigure},
        {u"Init", _clsOutputDriver::kInit},
        {u"Term", _clsOutputDriver::kTerm},
        {u"ProcessIncoming", _clsOutputDriver::kProcessIncoming},
    };
    return table;
}

std::int16_t AsBoolean(bool value) {
    return value ? rt::kVariantTrue : rt::kVariantFalse;
}

rt::HResult Fail(rt::ErrorInfo* error, std::int32_t number, std::u16string description) {
    if (error) {
        error->number = number;
        error->description = std::move(description);
        error->source = u"Varnell.clsOutputDriver";
    }
    return rt::kDispException;
}

// Runs one operation and turns whatever it throws into the call's error: the host gets a
// number and a description, and no exception crosses the module boundary.
template <class Body>
rt::HResult Guarded(rt::ErrorInfo* error, Body&& body) {
    try {
        body();
        return rt::kOk;
    } catch (const PluginError& e) {
        return Fail(error, e.number, e.description.toStdU16String());
    } catch (const std::bad_alloc&) {
        return Fail(error, rt::err::kOutOfMemory, rt::StandardDescription(rt::err::kOutOfMemory));
    } catch (const std::exception& e) {
        return Fail(error, rt::err::kInternalError,
                    QString::fromUtf8(e.what()).prepend("Internal error: ").toStdU16String());
    } catch (...) {
        return Fail(error, rt::err::kInternalError,
                    rt::StandardDescription(rt::err::kInternalError));
    }
}

// The value of a by-reference or by-value argument as the member's parameter type. A
// by-reference argument of the right type is read in place; others are coerced into *local.
template <class T, class Coerce>
rt::HResult Argument(rt::Variant& arg, T* (rt::Variant::*ref)() const, Coerce coerce, T* local,
                     T** out, rt::ErrorInfo* error) {
    if (T* p = (arg.*ref)()) {
        *out = p;
        return rt::kOk;
    }
    const rt::HResult hr = coerce(arg, local, error);
    if (rt::Failed(hr))
        return hr;
    *out = local;
    return rt::kOk;
}

rt::HResult IntArg(rt::Variant& arg, std::int32_t* local, std::int32_t** out,
                   rt::ErrorInfo* error) {
    return Argument(arg, &rt::Variant::I4Ref, rt::ToI4, local, out, error);
}
rt::HResult TextArg(rt::Variant& arg, std::u16string* local, std::u16string** out,
                    rt::ErrorInfo* error) {
    return Argument(arg, &rt::Variant::BStrRef, rt::ToBStr, local, out, error);
}
rt::HResult ObjectArg(rt::Variant& arg, rt::ComPtr<rt::IDispatch>* local,
                      rt::ComPtr<rt::IDispatch>** out, rt::ErrorInfo* error) {
    return Argument(arg, &rt::Variant::DispatchRef, rt::ToDispatch, local, out, error);
}

}  // namespace

OutputDriverObject::OutputDriverObject() : driver_(rt::MakeObject<clsOutputDriver>()) {}

rt::HResult OutputDriverObject::GetIdOfName(std::u16string_view name, rt::DispId* id) {
    if (!id)
        return rt::kPointer;
    const auto found = Members().Find(name);
    if (!found)
        return rt::kUnknownName;
    *id = *found;
    return rt::kOk;
}

rt::HResult OutputDriverObject::Invoke(rt::DispId id, std::span<rt::Variant> args,
                                       rt::Variant* result, rt::ErrorInfo* error) {
    static constexpr std::size_t kParamCount[] = {0, 0, 0, 0, 2, 0, 3, 0, 1};
    if (id < kDisable || id > kProcessIncoming) {
        Fail(error, rt::err::kObjectDoesNotSupport,
             rt::StandardDescription(rt::err::kObjectDoesNotSupport));
        return rt::kMemberNotFound;
    }
    if (args.size() != kParamCount[id]) {
        Fail(error, rt::err::kWrongArgumentCount,
             rt::StandardDescription(rt::err::kWrongArgumentCount));
        return rt::kBadParamCount;
    }

    std::int16_t flag = 0;
    std::u16string text;
    rt::HResult hr = rt::kOk;
    switch (static_cast<Member>(id)) {
        case kDisable:
            hr = Disable(&flag, error);
            break;
        case kEnable:
            hr = Enable(&flag, error);
            break;
        case kPluginName:
            hr = PluginName(&text, error);
            break;
        case kSetChannel: {
            std::int32_t channelLocal = 0, valueLocal = 0;
            std::int32_t *channel = nullptr, *value = nullptr;
            if (rt::Failed(hr = IntArg(args[0], &channelLocal, &channel, error)))
                return hr;
            if (rt::Failed(hr = IntArg(args[1], &valueLocal, &value, error)))
                return hr;
            hr = SetChannel(channel, value, &flag, error);
            break;
        }
        case kConfigure:
            hr = Configure(&flag, error);
            break;
        case kInit: {
            std::u16string titleLocal, fileLocal;
            rt::ComPtr<rt::IDispatch> helperLocal;
            std::u16string *title = nullptr, *file = nullptr;
            rt::ComPtr<rt::IDispatch>* helper = nullptr;
            if (rt::Failed(hr = TextArg(args[0], &titleLocal, &title, error)))
                return hr;
            if (rt::Failed(hr = TextArg(args[1], &fileLocal, &file, error)))
                return hr;
            if (rt::Failed(hr = ObjectArg(args[2], &helperLocal, &helper, error)))
                return hr;
            hr = Init(title, file, helper, &flag, error);
            break;
        }
        case kTerm:
            hr = Term(&flag, error);
            break;
        case kProcessIncoming: {
            std::u16string dataLocal;
            std::u16string* data = nullptr;
            if (rt::Failed(hr = TextArg(args[0], &dataLocal, &data, error)))
                return hr;
            hr = ProcessIncoming(data, error);
            break;
        }
    }
    if (rt::Failed(hr) || !result)
        return hr;
    if (id == kPluginName) {
        *result = rt::Variant::FromBStr(std::move(text));
    } else if (id == kProcessIncoming) {
        *result = rt::Variant();
    } else {
        *result = rt::Variant::FromBool(flag != 0);
    }
    return hr;
}

rt::HResult OutputDriverObject::Disable(std::int16_t* result, rt::ErrorInfo* error) {
    if (!result)
        return rt::kPointer;
    return Guarded(error, [&] { *result = AsBoolean(driver_->Disable()); });
}

rt::HResult OutputDriverObject::Enable(std::int16_t* result, rt::ErrorInfo* error) {
    if (!result)
        return rt::kPointer;
    return Guarded(error, [&] { *result = AsBoolean(driver_->Enable()); });
}

rt::HResult OutputDriverObject::PluginName(std::u16string* result, rt::ErrorInfo* error) {
    if (!result)
        return rt::kPointer;
    return Guarded(error, [&] { *result = driver_->PluginName().toStdU16String(); });
}

rt::HResult OutputDriverObject::SetChannel(std::int32_t* Channel, std::int32_t* Value,
                                           std::int16_t* result, rt::ErrorInfo* error) {
    if (!Channel || !Value || !result)
        return rt::kPointer;
    return Guarded(error, [&] { *result = AsBoolean(driver_->SetChannel(*Channel, *Value)); });
}

rt::HResult OutputDriverObject::Configure(std::int16_t* result, rt::ErrorInfo* error) {
    if (!result)
        return rt::kPointer;
    return Guarded(error, [&] { *result = AsBoolean(driver_->Configure()); });
}

rt::HResult OutputDriverObject::Init(std::u16string* CallingAppTitle, std::u16string* MyFilename,
                                     rt::ComPtr<rt::IDispatch>* LumetraPluginHelper,
                                     std::int16_t* result, rt::ErrorInfo* error) {
    if (!CallingAppTitle || !MyFilename || !LumetraPluginHelper || !result)
        return rt::kPointer;
    return Guarded(error, [&] {
        *result =
            AsBoolean(driver_->Init(QString::fromStdU16String(*CallingAppTitle),
                                    QString::fromStdU16String(*MyFilename), *LumetraPluginHelper));
    });
}

rt::HResult OutputDriverObject::Term(std::int16_t* result, rt::ErrorInfo* error) {
    if (!result)
        return rt::kPointer;
    return Guarded(error, [&] { *result = AsBoolean(driver_->Term()); });
}

rt::HResult OutputDriverObject::ProcessIncoming(std::u16string* NewData, rt::ErrorInfo* error) {
    if (!NewData)
        return rt::kPointer;
    return Guarded(error, [&] {
        driver_->ProcessIncoming(
            QStringView(NewData->data(), static_cast<qsizetype>(NewData->size())));
    });
}

rt::HResult OutputDriverObject::IsConnected(std::int16_t* result, rt::ErrorInfo* error) {
    if (!result)
        return rt::kPointer;
    return Guarded(error, [&] { *result = AsBoolean(driver_->IsConnected()); });
}

rt::HResult OutputDriverObject::ForgetSentValues(rt::ErrorInfo* error) {
    return Guarded(error, [&] { driver_->ForgetSentValues(); });
}
