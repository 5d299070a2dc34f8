// Creating objects of registered classes, and registering modules.
//
// Modules are loaded on first use and stay loaded until FreeUnusedModules finds them unused
// (their unload query says yes). All functions run on the caller's thread and never throw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/ErrorInfo.h"
#include "runtime/Guid.h"
#include "runtime/HResult.h"

namespace rt {

// Looks progId up in the registry, loads its module, asks the module's class object for a
// new instance and returns interface iid of it in *out. Failures fill *error with number 429
// and "Can't create object: " plus the reason (name not registered, module file missing or
// not loadable, entry point missing, class refused, a registry file that cannot be read), e.g.
// "Can't create object: 'Varnell.clsOutputDriver' is not registered".
HResult CreateObject(std::string_view progId, const Guid& iid, void** out, ErrorInfo* error);

// Loads the module file at path (a relative path is taken from the working directory) and
// calls its DllRegisterServer / DllUnregisterServer. Failures fill *error with number 75 and
// "Can't register module 'PATH': " (or "unregister") plus the reason: file not found, not a
// loadable module (with the loader's text), entry point missing, or the entry point failed
// (with DescribeHResult of its result, or ClassRegistry::Unreadable when the registry file
// cannot be read). On success *error is cleared.
HResult RegisterModule(const std::string& path, ErrorInfo* error);
HResult UnregisterModule(const std::string& path, ErrorInfo* error);

// Asks every loaded module's DllCanUnloadNow and unloads (dlclose) those that answer kOk:
// a module answers so only when nothing of it is in use or registered outside it any more.
// A later CreateObject loads the module anew. Answers how many modules were unloaded.
std::size_t FreeUnusedModules();

// A short English text for an HResult ("Class not registered", ...).
std::string DescribeHResult(HResult hr);

}  // namespace rt
