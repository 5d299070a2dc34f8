#include "model/DeviceTable.h"

#include <algorithm>
#include <atomic>
#include <numeric>

#include "model/PluginError.h"
#include "runtime/ErrorInfo.h"

std::uint64_t DeviceTable::NextGeneration() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

DeviceTable::DeviceTable() : slots_(1) {}

DeviceTable::DeviceTable(const DeviceTable& other) : slots_(other.slots_) {}

DeviceTable& DeviceTable::operator=(const DeviceTable& other) {
    if (this != &other) {
        slots_ = other.slots_;
        generation_ = NextGeneration();
    }
    return *this;
}

DeviceTable::DeviceTable(DeviceTable&& other) : slots_(std::move(other.slots_)) {
    other.slots_.assign(1, VarnellDevice{});
    other.generation_ = NextGeneration();
}

DeviceTable& DeviceTable::operator=(DeviceTable&& other) {
    if (this != &other) {
        slots_ = std::move(other.slots_);
        generation_ = NextGeneration();
        other.slots_.assign(1, VarnellDevice{});
        other.generation_ = NextGeneration();
    }
    return *this;
}

DeviceTable::DeviceTable(std::int32_t upperBound) {
    CheckBound(upperBound);
    slots_.resize(static_cast<std::size_t>(upperBound) + 1);
}

void DeviceTable::CheckBound(std::int32_t upperBound) {
    if (upperBound < 0)
        RaiseError(rt::err::kSubscriptOutOfRange);
    if (upperBound > kMaxUpperBound)
        RaiseError(rt::err::kOutOfMemory);
}

void DeviceTable::RaiseOutOfRange() {
    RaiseError(rt::err::kSubscriptOutOfRange);
}

VarnellDevice& DeviceTable::Edit(std::int32_t k) {
    if (k < 0 || k > UpperBound())
        RaiseError(rt::err::kSubscriptOutOfRange);
    generation_ = NextGeneration();
    return slots_[static_cast<std::size_t>(k)];
}

void DeviceTable::SetLastSendVal(std::int32_t k, std::int32_t value) {
    if (k < 0 || k > UpperBound())
        RaiseError(rt::err::kSubscriptOutOfRange);
    slots_[static_cast<std::size_t>(k)].LastSendVal = value;
}

void DeviceTable::Resize(std::int32_t upperBound) {
    CheckBound(upperBound);
    slots_.resize(static_cast<std::size_t>(upperBound) + 1);
    generation_ = NextGeneration();
}

std::span<const std::int32_t> DeviceTable::SlotsOnChannel(std::int32_t channel) const {
    return Lookup(byChannel_, &VarnellDevice::DMXChannel, channel);
}

std::span<const std::int32_t> DeviceTable::SlotsWithGroupAddress(std::int32_t groupAddress) const {
    return Lookup(byGroupAddress_, &VarnellDevice::GroupAddress, groupAddress);
}

std::span<const std::int32_t> DeviceTable::Lookup(Index& index, std::int32_t VarnellDevice::*field,
                                                  std::int32_t key) const {
    if (index.builtFor != generation_) {
        // Rebuilt only after the table changed: a stable sort by key keeps table order among
        // devices that share a key, which is the order the walks must visit them in.
        std::vector<std::int32_t> order(slots_.size() - 1);
        std::iota(order.begin(), order.end(), 1);
        std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            return slots_[static_cast<std::size_t>(a)].*field <
                   slots_[static_cast<std::size_t>(b)].*field;
        });
        index.keys.resize(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            index.keys[i] = slots_[static_cast<std::size_t>(order[i])].*field;
        }
        index.order = std::move(order);
        index.builtFor = generation_;
    }
    // One binary search for the usual answer of none or one device; a second one only when
    // more devices share the key (a walk may look its key up again after every device, so
    // the cost must not grow with the number of equal keys).
    const auto end = index.keys.end();
    const auto first = std::lower_bound(index.keys.begin(), end, key);
    auto last = first;
    if (last != end && *last == key) {
        ++last;
        if (last != end && *last == key)
            last = std::upper_bound(last, end, key);
    }
    const auto offset = static_cast<std::size_t>(first - index.keys.begin());
    return {index.order.data() + offset, static_cast<std::size_t>(last - first)};
}

bool SameStoredTable(const DeviceTable& a, const DeviceTable& b) {
    if (a.UpperBound() != b.UpperBound())
        return false;
    for (std::int32_t k = 1; k <= a.UpperBound(); ++k) {
        if (!SameStoredDevice(a[k], b[k]))
            return false;
    }
    return true;
}
