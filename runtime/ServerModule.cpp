// The runtime's side of a module's four entry points.
#include "runtime/ServerModule.h"

#include <dlfcn.h>

#include <filesystem>

#include "runtime/Registry.h"

namespace rt {

// Carries out a module's entry points: it hands out class objects, answers the unload query, and
// adds or removes the module's registry entries. Class lookup and registration work from the
// ServerModuleDesc passed in, while the unload query relies on the counts and residents in
// ModuleState. Exceptions raised during lookup or registration end here as result codes.
HResult ServerGetClassObject(const ServerModuleDesc& module, const Guid* clsid, const Guid* iid,
                             void** out) {
    if (!out)
        return kPointer;
    *out = nullptr;
    if (!clsid || !iid)
        return kPointer;
    try {
        for (const ClassEntry& entry : module.classes) {
            if (entry.clsid != *clsid || !entry.makeFactory)
                continue;
            const ComPtr<IClassFactory> factory = entry.makeFactory();
            if (!factory)
                return kOutOfMemory;
            // The local reference to the factory ends on return; the caller keeps only what
            // QueryInterface stores in out.
            return factory->QueryInterface(*iid, out);
        }
        return kClassNotAvailable;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kFail;
    }
}

HResult ServerCanUnloadNow() {
    // Not a pure query: CanUnload may tear down the residents before it answers.
    return module::CanUnload() ? kOk : kFalse;
}

HResult ServerRegister(const ServerModuleDesc& module, const void* addressInModule) {
    if (!module.library)
        return kPointer;
    try {
        // The module's own file as the loader knows it. The runtime is linked into the
        // module, so this function's address serves when the caller gives none.
        Dl_info info{};
        const void* address =
            addressInModule ? addressInModule : reinterpret_cast<const void*>(&ServerRegister);
        if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) {
            return kModuleNotFound;
        }
        // The loader may report a relative name, and Register rejects a path that is not absolute.
        const std::string path =
            std::filesystem::absolute(info.dli_fname).lexically_normal().string();
        ErrorInfo error;
        return ClassRegistry::Register(*module.library, path, &error);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kFail;
    }
}

HResult ServerUnregister(const ServerModuleDesc& module) {
    if (!module.library)
        return kPointer;
    ErrorInfo error;
    return ClassRegistry::Unregister(*module.library, &error);
}

}  // namespace rt
