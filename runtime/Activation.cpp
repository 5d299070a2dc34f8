// Object creation by programmatic name and module (un)registration.
//
// Loaded modules are kept in a table by path; a module stays loaded until FreeUnusedModules
// finds it unused, so objects and class objects never outlive their code.
#include "runtime/Activation.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "runtime/ClassFactory.h"
#include "runtime/Registry.h"
#include "runtime/ServerModule.h"

namespace rt {

namespace {

std::mutex g_mutex;
std::map<std::string, void*>& LoadedModules() {
    static std::map<std::string, void*> modules;
    return modules;
}

std::u16string U16(const std::string& text) {
    return QString::fromStdString(text).toStdU16String();
}

// Loads the module at path (or finds it loaded). Null with the loader's reason otherwise.
void* LoadModule(const std::string& path, std::string* why) {
    std::lock_guard lock(g_mutex);
    auto& modules = LoadedModules();
    if (auto it = modules.find(path); it != modules.end())
        return it->second;
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        *why = reason ? reason : "unknown loader error";
        return nullptr;
    }
    modules.emplace(path, handle);
    return handle;
}

template <class Fn>
Fn FindEntry(void* module, const char* name) {
    return reinterpret_cast<Fn>(dlsym(module, name));
}

void Fill(ErrorInfo* error, std::int32_t number, const std::string& description,
          std::string_view source) {
    if (!error)
        return;
    error->number = number;
    error->description = U16(description);
    error->source = U16(std::string(source));
}

HResult CreateObjectImpl(std::string_view progId, const Guid& iid, void** out, ErrorInfo* error) {
    const std::string name(progId);
    const std::string prefix = "Can't create object: ";
    const auto fail = [&](HResult hr, const std::string& reason) {
        Fill(error, err::kCannotCreateObject, prefix + reason, progId);
        return hr;
    };
    if (!out)
        return fail(kPointer, "no place for the new object");
    *out = nullptr;

    const std::optional<ClassRegistration> reg = ClassRegistry::FindByProgId(progId);
    if (!reg) {
        // A registry that cannot be read registers nothing; say so, not "not registered".
        if (const std::optional<std::string> why = ClassRegistry::Unreadable())
            return fail(kClassNotRegistered, *why);
        return fail(kClassNotRegistered, "'" + name + "' is not registered");
    }
    const std::string& path = reg->modulePath;
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        return fail(kModuleNotFound, "module '" + path + "' of '" + name + "' does not exist");
    }
    std::string why;
    void* module = LoadModule(path, &why);
    if (!module)
        return fail(kModuleNotFound, "module '" + path + "' cannot be loaded: " + why);
    const auto getClassObject = FindEntry<DllGetClassObjectFn>(module, "DllGetClassObject");
    if (!getClassObject) {
        return fail(kClassNotAvailable, "module '" + path + "' has no DllGetClassObject");
    }

    ComPtr<IClassFactory> factory;
    HResult hr =
        getClassObject(&reg->clsid, &IClassFactory::kIid, reinterpret_cast<void**>(factory.Put()));
    if (Failed(hr) || !factory) {
        if (Succeeded(hr))
            hr = kClassNotAvailable;
        return fail(hr, "module '" + path + "' has no class object for '" + name +
                            "': " + DescribeHResult(hr));
    }
    hr = factory->CreateInstance(nullptr, iid, out);
    if (Failed(hr) || !*out) {
        if (Succeeded(hr))
            hr = kFail;
        *out = nullptr;
        return fail(hr, "the class of '" + name +
                            "' refused to create an instance: " + DescribeHResult(hr));
    }
    return kOk;
}

// Loads the module file and calls one of its registration entry points.
HResult CallRegistrationEntry(const std::string& path, const char* entry, const char* verb,
                              ErrorInfo* error) {
    const std::string prefix = std::string("Can't ") + verb + " module '" + path + "': ";
    const auto fail = [&](HResult hr, const std::string& reason) {
        Fill(error, err::kPathFileAccess, prefix + reason, path);
        return hr;
    };
    const QFileInfo file(QString::fromStdString(path));
    if (path.empty() || !file.exists())
        return fail(kModuleNotFound, "file not found");
    if (!file.isFile())
        return fail(kModuleNotFound, "not a file");
    // An absolute path: a bare file name would make the loader search the library path
    // instead of opening this file, and the module records its own path from it.
    std::string why;
    void* module = LoadModule(file.absoluteFilePath().toStdString(), &why);
    if (!module)
        return fail(kModuleNotFound, "not a loadable module: " + why);
    const auto fn = FindEntry<DllRegisterServerFn>(module, entry);
    if (!fn)
        return fail(kNotImplemented, std::string("the module has no ") + entry);
    const HResult hr = fn();
    if (Failed(hr)) {
        // The module's own error text stays in the module: name what it could not get past.
        if (const std::optional<std::string> why = ClassRegistry::Unreadable())
            return fail(hr, std::string(entry) + " failed: " + *why + ", so it is left as it is");
        return fail(hr, std::string(entry) + " failed: " + DescribeHResult(hr));
    }
    if (error)
        *error = ErrorInfo{};
    return kOk;
}

template <class Body>
HResult Guarded(ErrorInfo* error, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        if (error)
            *error = StandardError(err::kOutOfMemory);
        return kOutOfMemory;
    } catch (...) {
        if (error)
            *error = StandardError(err::kInternalError);
        return kFail;
    }
}

}  // namespace

HResult CreateObject(std::string_view progId, const Guid& iid, void** out, ErrorInfo* error) {
    return Guarded(error, [&] { return CreateObjectImpl(progId, iid, out, error); });
}

HResult RegisterModule(const std::string& path, ErrorInfo* error) {
    return Guarded(
        error, [&] { return CallRegistrationEntry(path, "DllRegisterServer", "register", error); });
}

HResult UnregisterModule(const std::string& path, ErrorInfo* error) {
    return Guarded(error, [&] {
        return CallRegistrationEntry(path, "DllUnregisterServer", "unregister", error);
    });
}

std::size_t FreeUnusedModules() {
    // The query runs module code (a module tears down what it left registered, which may
    // release host objects and so run host code that creates objects): no lock is held
    // while it runs.
    std::vector<std::pair<std::string, void*>> loaded;
    try {
        std::lock_guard lock(g_mutex);
        loaded.assign(LoadedModules().begin(), LoadedModules().end());
    } catch (const std::bad_alloc&) {
        return 0;  // nothing unloaded; the modules stay usable
    }
    std::size_t unloaded = 0;
    for (const auto& [path, handle] : loaded) {
        const auto canUnload = FindEntry<DllCanUnloadNowFn>(handle, "DllCanUnloadNow");
        if (!canUnload || canUnload() != kOk)
            continue;
        {
            std::lock_guard lock(g_mutex);
            auto& modules = LoadedModules();
            const auto it = modules.find(path);
            if (it == modules.end() || it->second != handle)
                continue;
            modules.erase(it);
        }
        dlclose(handle);
        ++unloaded;
    }
    return unloaded;
}

std::string DescribeHResult(HResult hr) {
    switch (hr) {
        case kOk:
            return "Success";
        case kFalse:
            return "Success (false)";
        case kNotImplemented:
            return "Not implemented";
        case kNoInterface:
            return "No such interface supported";
        case kPointer:
            return "Invalid pointer";
        case kFail:
            return "Unspecified error";
        case kOutOfMemory:
            return "Out of memory";
        case kInvalidArg:
            return "Invalid argument";
        case kUnknownName:
            return "Unknown name";
        case kMemberNotFound:
            return "Member not found";
        case kDispException:
            return "Exception occurred";
        case kTypeMismatch:
            return "Type mismatch";
        case kBadParamCount:
            return "Invalid number of parameters";
        case kNoAggregation:
            return "Class does not support aggregation";
        case kClassNotAvailable:
            return "Class not available from this module";
        case kClassNotRegistered:
            return "Class not registered";
        case kModuleNotFound:
            return "The module could not be found";
        case kRegistryWrite:
            return "Could not write the class registry '" + ClassRegistry::Location() + "'";
    }
    char text[32];
    std::snprintf(text, sizeof text, "Error 0x%08X", static_cast<unsigned>(hr));
    return text;
}

}  // namespace rt
