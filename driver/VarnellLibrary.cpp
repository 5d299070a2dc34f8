#include "driver/VarnellLibrary.h"

#include "driver/OutputDriverObject.h"
#include "driver/_clsOutputDriver.h"

namespace Varnell {

namespace {

rt::LibraryDesc MakeLibrary() {
    using rt::TypeCode;
    using M = _clsOutputDriver::Member;
    const auto ref = [](const char* name, TypeCode type) {
        return rt::ParamDesc{name, type, /*byRef=*/true};
    };
    rt::InterfaceDesc face{
        .name = "_clsOutputDriver",
        .iid = _clsOutputDriver::kIid,
        .dual = true,
        .hidden = true,
        .nonExtensible = true,
        .members =
            {
                {"Disable", M::kDisable, TypeCode::Bool, {}},
                {"Enable", M::kEnable, TypeCode::Bool, {}},
                {"PluginName", M::kPluginName, TypeCode::BStr, {}},
                {"SetChannel",
                 M::kSetChannel,
                 TypeCode::Bool,
                 {ref("Channel", TypeCode::I4), ref("Value", TypeCode::I4)}},
                {"Configure", M::kConfigure, TypeCode::Bool, {}},
                {"Init",
                 M::kInit,
                 TypeCode::Bool,
                 {ref("CallingAppTitle", TypeCode::BStr), ref("MyFilename", TypeCode::BStr),
                  ref("LumetraPluginHelper", TypeCode::Dispatch)}},
                {"Term", M::kTerm, TypeCode::Bool, {}},
                {"ProcessIncoming",
                 M::kProcessIncoming,
                 TypeCode::Void,
                 {ref("NewData", TypeCode::BStr)}},
            },
    };
    rt::ClassDesc cls{
        .name = "clsOutputDriver",
        .progId = kProgIdOutputDriver,
        .clsid = kClsidOutputDriver,
        .creatable = true,
        .defaultInterface = "_clsOutputDriver",
    };
    return rt::LibraryDesc{
        .name = "Varnell",
        .libid = kLibId,
        .majorVersion = 1,
        .minorVersion = 0,
        .interfaces = {face},
        .classes = {cls},
    };
}

}  // namespace

const rt::LibraryDesc& Library() {
    static const rt::LibraryDesc library = MakeLibrary();
    return library;
}

const rt::ServerModuleDesc& Module() {
    static const rt::ServerModuleDesc module{
        .library = &Library(),
        .classes = {{kClsidOutputDriver, &rt::MakeFactory<OutputDriverObject>}},
    };
    return module;
}

}  // namespace Varnell
