// The type description of a component library: its classes, interfaces and members, as
// the registry records it and as a host may read it to learn what a class offers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Dispatch.h"
#include "runtime/Guid.h"

namespace rt {

enum class TypeCode { Void, Bool, I2, I4, R8, BStr, Dispatch, Variant };

struct ParamDesc {
    std::string name;
    TypeCode type = TypeCode::Variant;
    bool byRef = false;

    friend bool operator==(const ParamDesc&, const ParamDesc&) = default;
};

struct MemberDesc {
    std::string name;
    DispId id = 0;
    TypeCode result = TypeCode::Void;
    std::vector<ParamDesc> params;

    friend bool operator==(const MemberDesc&, const MemberDesc&) = default;
};

struct InterfaceDesc {
    std::string name;
    Guid iid;
    bool dual = false;
    bool hidden = false;
    bool nonExtensible = false;
    std::vector<MemberDesc> members;  // in the interface's order

    friend bool operator==(const InterfaceDesc&, const InterfaceDesc&) = default;
};

struct ClassDesc {
    std::string name;
    std::string progId;
    Guid clsid;
    bool creatable = true;
    std::string defaultInterface;  // the name of one of the library's interfaces

    friend bool operator==(const ClassDesc&, const ClassDesc&) = default;
};

struct LibraryDesc {
    std::string name;
    Guid libid;
    std::uint16_t majorVersion = 1;
    std::uint16_t minorVersion = 0;
    std::vector<InterfaceDesc> interfaces;
    std::vector<ClassDesc> classes;

    friend bool operator==(const LibraryDesc&, const LibraryDesc&) = default;
};

// A line-oriented UTF-8 text form of the description, stable across versions of this
// runtime; Parse reads exactly what Serialize writes and rejects anything else.
std::string Serialize(const LibraryDesc& library);
std::optional<LibraryDesc> ParseTypeDescription(const std::string& text);

}  // namespace rt
