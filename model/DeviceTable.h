// The device table: slots 0..N, devices at 1..N, slot 0 always present and never a device.
//
// Ownership: a value type; copies are deep. Walks run k = 1..UpperBound() upwards with the
// bound taken once. Any change through Edit() or Resize() marks the lookup indexes stale;
// SetLastSendVal does not, as it changes no key. The indexes are rebuilt on the next lookup,
// so a walk that can run host code between devices must re-check Generation() and fall back
// to reading the slots when it changed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/VarnellDevice.h"

class DeviceTable {
  public:
    DeviceTable();  // the empty table: slot 0 alone
    // Slots 0..upperBound, every record empty. Throws PluginError 9 for a negative bound and
    // 7 when the table would exceed kMaxUpperBound.
    explicit DeviceTable(std::int32_t upperBound);
    // A copy, or a table assigned over another, gets a generation of its own, so that a walk
    // holding a lookup of the table it replaced always notices the change.
    DeviceTable(const DeviceTable& other);
    DeviceTable& operator=(const DeviceTable& other);
    DeviceTable(DeviceTable&& other);
    DeviceTable& operator=(DeviceTable&& other);

    // The largest table the plug-in builds. Init and Term of a table this size take about a
    // second together and some 70 MB on the host's GUI thread (measured on a small 2-CPU
    // machine); a larger stored count is treated as "too large for the memory available"
    // rather than stalling the host for many seconds or exhausting its memory.
    static constexpr std::int32_t kMaxUpperBound = 32'768;

    std::int32_t UpperBound() const { return static_cast<std::int32_t>(slots_.size()) - 1; }
    // Slot k, 0 <= k <= UpperBound() (checked: PluginError 9 otherwise). Inline: the walks
    // of SetChannel and ProcessIncoming read a slot per device.
    const VarnellDevice& operator[](std::int32_t k) const {
        if (k < 0 || k > UpperBound()) [[unlikely]]
            RaiseOutOfRange();
        return slots_[static_cast<std::size_t>(k)];
    }
    VarnellDevice& Edit(std::int32_t k);
    void SetLastSendVal(std::int32_t k, std::int32_t value);

    // Keeps slots 0..min(old, new) and adds empty records; same errors as the constructor.
    void Resize(std::int32_t upperBound);

    // The slots whose DMXChannel / GroupAddress equals the key, in table order.
    std::span<const std::int32_t> SlotsOnChannel(std::int32_t channel) const;
    std::span<const std::int32_t> SlotsWithGroupAddress(std::int32_t groupAddress) const;

    // Changes with every Edit, Resize or assignment; never repeats within the process.
    std::uint64_t Generation() const { return generation_; }

    friend bool operator==(const DeviceTable& a, const DeviceTable& b) {
        return a.slots_ == b.slots_;
    }

  private:
    struct Index {
        std::vector<std::int32_t> keys;   // sorted
        std::vector<std::int32_t> order;  // order[i] is the slot of keys[i]; table order per key
        std::uint64_t builtFor = ~std::uint64_t{0};
    };
    static void CheckBound(std::int32_t upperBound);
    [[noreturn]] static void RaiseOutOfRange();
    std::span<const std::int32_t> Lookup(Index& index, std::int32_t VarnellDevice::*field,
                                         std::int32_t key) const;

    std::vector<VarnellDevice> slots_;
    static std::uint64_t NextGeneration();

    std::uint64_t generation_ = NextGeneration();
    mutable Index byChannel_;
    mutable Index byGroupAddress_;
};

// Whether a and b hold the same devices as the settings store holds them: the same count and,
// index by index, the same stored fields (SameStoredDevice).
bool SameStoredTable(const DeviceTable& a, const DeviceTable& b);
