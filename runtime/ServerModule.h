// What a component module tells the runtime about itself. The module's four exported entry
// points only hand over to the functions below.
//
// Entry point signatures (C linkage, the only symbols a module exports):
//   rt::HResult DllGetClassObject(const rt::Guid* clsid, const rt::Guid* iid, void** out);
//   rt::HResult DllCanUnloadNow();
//   rt::HResult DllRegisterServer();
//   rt::HResult DllUnregisterServer();
#pragma once

#include <vector>

#include "runtime/ClassFactory.h"
#include "runtime/ComObject.h"
#include "runtime/HResult.h"
#include "runtime/TypeDescription.h"

namespace rt {

using DllGetClassObjectFn = HResult (*)(const Guid* clsid, const Guid* iid, void** out);
using DllCanUnloadNowFn = HResult (*)();
using DllRegisterServerFn = HResult (*)();
using DllUnregisterServerFn = HResult (*)();

struct ClassEntry {
    Guid clsid;
    ComPtr<IClassFactory> (*makeFactory)();
};

struct ServerModuleDesc {
    const LibraryDesc* library;
    std::vector<ClassEntry> classes;
};

HResult ServerGetClassObject(const ServerModuleDesc& module, const Guid* clsid, const Guid* iid,
                             void** out);
HResult ServerCanUnloadNow();
// addressInModule: any address inside the module, to find the module's own file.
HResult ServerRegister(const ServerModuleDesc& module, const void* addressInModule);
HResult ServerUnregister(const ServerModuleDesc& module);

// The class object of T: CreateInstance makes a new T and queries it for the interface.
template <class T>
class ClassFactory final : public ComObject<IClassFactory> {
  public:
    HResult CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
        if (!out)
            return kPointer;
        *out = nullptr;
        if (outer)
            return kNoAggregation;
        try {
            ComPtr<T> object = MakeObject<T>();
            return object->QueryInterface(iid, out);
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        } catch (...) {
            return kFail;
        }
    }
    HResult LockServer(bool lock) override {
        lock ? module::Lock() : module::Unlock();
        return kOk;
    }
};

template <class T>
ComPtr<IClassFactory> MakeFactory() {
    return ComPtr<IClassFactory>(new ClassFactory<T>());
}

}  // namespace rt
