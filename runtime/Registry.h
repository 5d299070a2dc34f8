// The per-user class registry: programmatic name -> class id -> module file and the type
// description of its library.
//
// Backing: one INI file, $XDG_DATA_HOME/component-runtime/registry.ini (XDG_DATA_HOME
// defaulting to ~/.local/share), written atomically. Only module registration writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/ErrorInfo.h"
#include "runtime/Guid.h"
#include "runtime/HResult.h"
#include "runtime/TypeDescription.h"

namespace rt {

struct ClassRegistration {
    Guid clsid;
    std::string progId;
    std::string modulePath;  // absolute
    Guid libid;
};

class ClassRegistry {
  public:
    // The registry file's path for the current environment.
    static std::string Location();

    // Records every creatable class of the library with modulePath, and the library's type
    // description. Replaces earlier entries of the same names and ids.
    static HResult Register(const LibraryDesc& library, const std::string& modulePath,
                            ErrorInfo* error);
    // Removes the library's classes, programmatic names and type description.
    static HResult Unregister(const LibraryDesc& library, ErrorInfo* error);

    // Why the registry file cannot be read, naming the file and (for a line that is not in
    // the INI format) the line, e.g. "the class registry '/home/u/.local/share/component-
    // runtime/registry.ini' cannot be read: line 3 is neither ..."; nullopt when it can be
    // read or does not exist. Lookups in such a registry find nothing, and registration
    // does not write over it.
    static std::optional<std::string> Unreadable();

    static std::optional<ClassRegistration> FindByProgId(std::string_view progId);
    static std::optional<ClassRegistration> FindByClsid(const Guid& clsid);
    static std::optional<LibraryDesc> FindLibrary(const Guid& libid);
};

}  // namespace rt
