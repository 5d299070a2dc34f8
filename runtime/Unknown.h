// The root interface of every component object: reference counting and interface query.
//
// Lifecycle: an object starts with one reference held by whoever created it. AddRef adds
// one, Release drops one and destroys the object at zero. QueryInterface hands out a new
// reference (AddRef'd) to the interface asked for, or kNoInterface and a null pointer.
// No method throws.
#pragma once

#include <cstdint>
#include <utility>

#include "runtime/Guid.h"
#include "runtime/HResult.h"

namespace rt {

class IUnknown {
  public:
    static constexpr Guid kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

    virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

  protected:
    ~IUnknown() = default;  // only Release destroys
};

// A counted reference to an interface. Copying adds a reference, destruction drops one.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to p (AddRef).
    explicit ComPtr(T* p) : p_(p) {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }

    // Adopts a reference the caller already owns (no AddRef).
    static ComPtr Adopt(T* p) {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(p_, nullptr); }

    void Reset() {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held and returns the slot to fill.
    T** Put() {
        Reset();
        return &p_;
    }

    // QueryInterface for another interface; empty when the object lacks it.
    template <class U>
    ComPtr<U> As() const {
        ComPtr<U> r;
        if (p_)
            p_->QueryInterface(U::kIid, reinterpret_cast<void**>(r.Put()));
        return r;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }

  private:
    T* p_ = nullptr;
};

}  // namespace rt
