// Identifiers and member ids of the toy component module, shared by the module and its tests.
#pragma once

#include "runtime/Dispatch.h"
#include "runtime/Guid.h"

namespace toy {

inline constexpr char kProgId[] = "RtToy.Toy";
inline constexpr rt::Guid kLibId{0x6B1D2C40, 0x1A2B, 0x4C3D, {0x8E, 0x01, 0, 0, 0, 0, 0, 0x01}};
inline constexpr rt::Guid kClsid{0x6B1D2C40, 0x1A2B, 0x4C3D, {0x8E, 0x01, 0, 0, 0, 0, 0, 0x02}};

// The toy's default interface: dispatch only.
class IToy : public rt::IDispatch {
  public:
    using Base = rt::IDispatch;
    static constexpr rt::Guid kIid{0x6B1D2C40, 0x1A2B, 0x4C3D, {0x8E, 0x01, 0, 0, 0, 0, 0, 0x03}};

  protected:
    ~IToy() = default;
};

// Add(a, b) -> I4 sum; Greet(name) -> "Hello, " + name; Twice(ref n) doubles the caller's
// I4 and answers nothing; Fail() fails with error 5 "Toy refused".
enum Member : rt::DispId { kAdd = 1, kGreet = 2, kTwice = 3, kFail = 4 };

}  // namespace toy
