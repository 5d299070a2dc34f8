// The component library Varnell as the runtime sees it: its type description (library,
// class clsOutputDriver, interface _clsOutputDriver) and its class objects.
#pragma once

#include "runtime/Guid.h"
#include "runtime/ServerModule.h"
#include "runtime/TypeDescription.h"

namespace Varnell {

inline constexpr rt::Guid kLibId{
    0x1DAA052A, 0x1852, 0x4B1B, {0x90, 0xD5, 0x10, 0xB1, 0xEA, 0xB2, 0x77, 0x0F}};
inline constexpr rt::Guid kClsidOutputDriver{
    0x974BD8F2, 0x185E, 0x4EDF, {0xAD, 0x0C, 0x79, 0x0D, 0x2C, 0x54, 0xB4, 0xD4}};
inline constexpr char kProgIdOutputDriver[] = "Varnell.clsOutputDriver";

const rt::LibraryDesc& Library();
const rt::ServerModuleDesc& Module();

}  // namespace Varnell
