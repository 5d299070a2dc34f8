#include "link/UnsentTelegrams.h"

void UnsentTelegrams::Queued(std::int64_t bytes, const TelegramDevice* device) {
    queued_ += bytes;
    if (!device || !device->owner)
        return;
    if (owners_.empty() || owners_.back().identity != device->owner.get())
        owners_.push_back({device->owner, device->owner.get()});
    entries_.push_back({queued_, static_cast<std::uint32_t>(owners_.size() - 1), device->telegram});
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

void UnsentTelegrams::Discarded() noexcept {
    // Runs inside the socket's signal handlers: allocates nothing and throws nothing. An owner
    // never calls back into the socket, so the list stays as it is until cleared.
    std::shared_ptr<TelegramOwner> owner;
    std::uint32_t locked = ~std::uint32_t{0};
    for (const Entry& e : entries_) {
        if (e.owner != locked) {
            owner = owners_[e.owner].owner.lock();
            locked = e.owner;
        }
        if (owner)
            owner->Unsent(e.telegram);
    }
    Clear();
}

void UnsentTelegrams::Clear() {
    if (queued_ == 0 && entries_.empty() && owners_.empty())
        return;  // the common case: called for every telegram the system takes at once
    entries_.clear();
    owners_.clear();
    queued_ = 0;
}
