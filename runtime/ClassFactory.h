// The class object: creates instances of one class and can keep its module loaded.
#pragma once

#include "runtime/Unknown.h"

namespace rt {

class IClassFactory : public IUnknown {
  public:
    using Base = IUnknown;
    static constexpr Guid kIid{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

    // outer must be null (no aggregation: kNoAggregation). On success *out holds a new
    // reference to interface iid of a new instance.
    virtual HResult CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
    // Counts locks; a locked module answers "no" to the unload query.
    virtual HResult LockServer(bool lock) = 0;

  protected:
    ~IClassFactory() = default;
};

}  // namespace rt
