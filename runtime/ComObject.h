// Reference counting and interface query for an object implementing the given interfaces.
//
// Usage: class Foo final : public rt::ComObject<IFoo, IBar> { ... };
// Create with rt::MakeObject<Foo>(args...), which hands out the first reference. Each
// interface may name its base interface as `using Base = ...;` so that a query for the
// base (IDispatch, IUnknown) finds it. The object counts itself in the module's state.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/ModuleState.h"
#include "runtime/Unknown.h"

namespace rt {

template <class... Interfaces>
class ComObject : public Interfaces... {
  public:
    ComObject() { module::ObjectCreated(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HResult QueryInterface(const Guid& iid, void** out) override {
        if (!out)
            return kPointer;
        *out = nullptr;
        if (iid == IUnknown::kIid) {
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            (TryInterface<Interfaces>(iid, out) || ...);
        }
        if (!*out)
            return kNoInterface;
        AddRef();
        return kOk;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        const std::uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    virtual ~ComObject() { module::ObjectDestroyed(); }

  private:
    template <class T, class... Rest>
    struct FirstOf {
        using type = T;
    };
    using First = typename FirstOf<Interfaces...>::type;

    template <class I, class Via = I>
    bool TryInterface(const Guid& iid, void** out) {
        if (iid == I::kIid) {
            *out = static_cast<I*>(static_cast<Via*>(this));
            return true;
        }
        if constexpr (requires { typename I::Base; }) {
            if constexpr (!std::is_same_v<typename I::Base, IUnknown>) {
                return TryBase<typename I::Base, Via>(iid, out);
            }
        }
        return false;
    }
    template <class B, class Via>
    bool TryBase(const Guid& iid, void** out) {
        if (iid == B::kIid) {
            *out = static_cast<B*>(static_cast<Via*>(this));
            return true;
        }
        if constexpr (requires { typename B::Base; }) {
            if constexpr (!std::is_same_v<typename B::Base, IUnknown>) {
                return TryBase<typename B::Base, Via>(iid, out);
            }
        }
        return false;
    }

    std::atomic<std::uint32_t> refs_{0};
};

// Creates T and returns the first reference to it.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace rt
