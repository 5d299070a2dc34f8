// A small component module for the runtime's tests: one creatable class with a dispatch
// interface, its four entry points handing over to the runtime like the plug-in's do.
#include "tests/runtime/ToyModule.h"

#include "runtime/ServerModule.h"

namespace {

// Callers turn a name into an id with GetIdOfName and pass that id to Invoke. The class has no
// data members, so calls do not affect one another.
class Toy final : public rt::ComObject<toy::IToy> {
  public:
    rt::HResult GetIdOfName(std::u16string_view name, rt::DispId* id) override {
        // Built once, on the first call. Names and ids must agree with the members listed in
        // Library() below, which describes the same interface to the registry.
        static const rt::MemberTable members{{u"Add", toy::kAdd},
                                             {u"Greet", toy::kGreet},
                                             {u"Twice", toy::kTwice},
                                             {u"Fail", toy::kFail}};
        if (!id)
            return rt::kPointer;
        const auto found = members.Find(name);
        // An unknown name leaves the caller's id untouched.
        if (!found)
            return rt::kUnknownName;
        *id = *found;
        return rt::kOk;
    }

    // The returned code says whether the call worked, and the details of a failure go into error,
    // which must point to an object. The arguments are checked before any member does its work.
    rt::HResult Invoke(rt::DispId id, std::span<rt::Variant> args, rt::Variant* result,
                       rt::ErrorInfo* error) override {
        // A caller that wants no result may pass null; the value then lands in this local and is
        // dropped.
        rt::Variant scratch;
        rt::Variant& out = result ? *result : scratch;
        // The count must match exactly; both missing and extra arguments are refused, with error
        // already filled in for the caller.
        const auto expect = [&](std::size_t count) {
            if (args.size() == count)
                return true;
            *error = rt::StandardError(rt::err::kWrongArgumentCount);
            return false;
        };
        switch (id) {
            case toy::kAdd: {
                if (!expect(2))
                    return rt::kBadParamCount;
                std::int32_t a = 0;
                std::int32_t b = 0;
                // The first argument is converted first, so if both are bad, the failure reported
                // is the first one's.
                if (rt::HResult hr = rt::ToI4(args[0], &a, error); rt::Failed(hr))
                    return hr;
                if (rt::HResult hr = rt::ToI4(args[1], &b, error); rt::Failed(hr))
                    return hr;
                // Added in 64 bits so the sum itself cannot overflow. For 2147483647 + 1 the sum
                // is 2147483648, the cast back gives -2147483648, and the difference reveals the
                // overflow.
                const std::int64_t sum = std::int64_t{a} + b;
                if (sum != static_cast<std::int32_t>(sum)) {
                    *error = rt::StandardError(rt::err::kOverflow);
                    return rt::kDispException;
                }
                out = rt::Variant::FromI4(static_cast<std::int32_t>(sum));
                return rt::kOk;
            }
            case toy::kGreet: {
                if (!expect(1))
                    return rt::kBadParamCount;
                std::u16string name;
                if (rt::HResult hr = rt::ToBStr(args[0], &name, error); rt::Failed(hr))
                    return hr;
                out = rt::Variant::FromBStr(u"Hello, " + name);
                return rt::kOk;
            }
            case toy::kTwice: {
                if (!expect(1))
                    return rt::kBadParamCount;
                // No conversion here, unlike Add and Greet: the doubled value must reach the
                // caller's own variable, so anything but a reference to an I4 is a type mismatch.
                std::int32_t* n = args[0].I4Ref();
                if (!n) {
                    *error = rt::StandardError(rt::err::kTypeMismatch);
                    return rt::kTypeMismatch;
                }
                *n *= 2;
                // The result is not written, in line with the Void return type in Library().
                return rt::kOk;
            }
            case toy::kFail:
                *error = rt::ErrorInfo{rt::err::kInvalidProcedureCall, u"Toy refused", u"RtToy"};
                // This code tells the caller that error holds the member's own failure.
                return rt::kDispException;
        }
        // Reached only for an id that is none of the four members.
        return rt::kMemberNotFound;
    }
};

// A change to a member's arguments or return type in Invoke must be repeated here. The extra true
// on Twice's n marks it as passed by reference.
const rt::LibraryDesc& Library() {
    static const rt::LibraryDesc library{
        .name = "RtToy",
        .libid = toy::kLibId,
        .interfaces =
            {{.name = "IToy",
              .iid = toy::IToy::kIid,
              .dual = false,
              .members =
                  {{"Add",
                    toy::kAdd,
                    rt::TypeCode::I4,
                    {{"a", rt::TypeCode::I4}, {"b", rt::TypeCode::I4}}},
                   {"Greet", toy::kGreet, rt::TypeCode::BStr, {{"name", rt::TypeCode::BStr}}},
                   {"Twice", toy::kTwice, rt::TypeCode::Void, {{"n", rt::TypeCode::I4, true}}},
                   {"Fail", toy::kFail, rt::TypeCode::Void, {}}}}},
        .classes = {{.name = "Toy",
                     .progId = toy::kProgId,
                     .clsid = toy::kClsid,
                     .defaultInterface = "IToy"}},
    };
    return library;
}

const rt::ServerModuleDesc& Module() {
    // Keeps a pointer to the description, which stays valid because Library() returns a static
    // object. The class id is paired with the factory that makes a Toy.
    static const rt::ServerModuleDesc module{&Library(), {{toy::kClsid, &rt::MakeFactory<Toy>}}};
    return module;
}

}  // namespace

// C linkage keeps the entry points' names unmangled so they can be looked up by name, and default
// visibility exports them even if the build hides symbols.
#define TOY_EXPORT extern "C" __attribute__((visibility("default")))

TOY_EXPORT rt::HResult DllGetClassObject(const rt::Guid* clsid, const rt::Guid* iid, void** out) {
    return rt::ServerGetClassObject(Module(), clsid, iid, out);
}

TOY_EXPORT rt::HResult DllCanUnloadNow() {
    return rt::ServerCanUnloadNow();
}

TOY_EXPORT rt::HResult DllRegisterServer() {
    // Passes its own address, which lies inside this loaded module.
    return rt::ServerRegister(Module(), reinterpret_cast<const void*>(&DllRegisterServer));
}

TOY_EXPORT rt::HResult DllUnregisterServer() {
    return rt::ServerUnregister(Module());
}
