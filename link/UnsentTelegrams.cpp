#include "link/UnsentTelegrams.h"

#include "model/DeviceTable.h"

void TelegramOwner::Unsent(std::int32_t slot, std::uint64_t generation) {
    if (devices_.Generation() == generation) {
        if (slot >= 1 && slot <= devices_.UpperBound())
            devices_.SetLastSendVal(slot, kLastSendValUnknown);
        return;
    }
    for (std::int32_t k = 1; k <= devices_.UpperBound(); ++k)
        devices_.SetLastSendVal(k, kLastSendValUnknown);
}

void UnsentTelegrams::Queued(std::int64_t bytes, const TelegramDevice* device) {
    queued_ += bytes;
    if (!device || !device->owner)
        return;
    if (owners_.empty() || owners_.back().identity != device->owner.get() ||
        owners_.back().generation != device->generation) {
        owners_.push_back({device->owner, device->owner.get(), device->generation});
    }
    entries_.push_back({queued_, device->slot, static_cast<std::uint32_t>(owners_.size() - 1)});
}

void UnsentTelegrams::Waiting(std::int64_t waiting) {
    if (waiting <= 0) {
        Clear();
        return;
    }
    const std::int64_t taken = queued_ - waiting;
    while (!entries_.empty() && entries_.front().end <= taken)
        entries_.pop_front();
}

void UnsentTelegrams::Discarded() {
    // Taken out first: an owner's table may be the one being walked by the caller's caller,
    // but forgetting changes no key, so the walk stays valid (DeviceTable::SetLastSendVal).
    std::deque<Entry> entries = std::move(entries_);
    std::vector<Owner> owners = std::move(owners_);
    Clear();
    std::vector<std::shared_ptr<TelegramOwner>> alive(owners.size());
    for (std::size_t i = 0; i < owners.size(); ++i)
        alive[i] = owners[i].owner.lock();
    for (const Entry& e : entries) {
        if (alive[e.owner])
            alive[e.owner]->Unsent(e.slot, owners[e.owner].generation);
    }
}

void UnsentTelegrams::Clear() {
    if (queued_ == 0 && entries_.empty() && owners_.empty())
        return;  // the common case: called for every telegram the system takes at once
    entries_.clear();
    owners_.clear();
    queued_ = 0;
}
