#include "link/TelegramRateLimit.h"

#include <utility>

void TelegramRateLimit::SetRate(std::int32_t perSecond) {
    rate_ = perSecond > 0 ? perSecond : 0;
    // Only the last rate_ send times decide when the next may go.
    while (sent_.size() > static_cast<std::size_t>(rate_))
        sent_.pop_front();
}

void TelegramRateLimit::Expire(time_point now) {
    while (!sent_.empty() && sent_.front() + kSpacing <= now)
        sent_.pop_front();
}

bool TelegramRateLimit::HasRoom(time_point now) {
    if (!Limited())
        return true;
    Expire(now);
    return sent_.size() < static_cast<std::size_t>(rate_);
}

void TelegramRateLimit::Sent(time_point now) {
    if (!Limited())
        return;
    Expire(now);
    sent_.push_back(now);
    while (sent_.size() > static_cast<std::size_t>(rate_))
        sent_.pop_front();
}

TelegramRateLimit::time_point TelegramRateLimit::NextRoom(time_point now) {
    if (HasRoom(now))
        return now;
    // The window holds rate_ send times, all within the last kSpacing: the oldest frees a
    // place kSpacing after it.
    return sent_.front() + kSpacing;
}

bool TelegramRateLimit::Wait(const Telegram& telegram) {
    const auto [place, joined] =
        places_.try_emplace(Key{telegram.slot, telegram.generation}, firstNumber_ + line_.size());
    if (!joined) {
        line_[static_cast<std::size_t>(place->second - firstNumber_)] = telegram;
        return false;
    }
    try {
        line_.push_back(telegram);
    } catch (...) {
        places_.erase(place);
        throw;
    }
    return true;
}

const TelegramRateLimit::Telegram* TelegramRateLimit::Due(time_point now) {
    if (line_.empty() || !HasRoom(now))
        return nullptr;
    return &line_.front();
}

void TelegramRateLimit::LeftAt(time_point now) {
    if (line_.empty())
        return;
    places_.erase(Key{line_.front().slot, line_.front().generation});
    line_.pop_front();
    ++firstNumber_;
    Sent(now);
}

void TelegramRateLimit::DropAll(const std::function<void(const Telegram&)>& dropped) {
    for (const Telegram& telegram : line_)
        dropped(telegram);
    line_.clear();
    places_.clear();
    firstNumber_ = 0;
}

void TelegramRateLimit::Replace(std::deque<Telegram> line) {
    std::unordered_map<Key, std::uint64_t, KeyHash> places;
    places.reserve(line.size());
    std::deque<Telegram> kept;
    for (const Telegram& telegram : line) {
        const auto [place, joined] =
            places.try_emplace(Key{telegram.slot, telegram.generation}, kept.size());
        if (joined)
            kept.push_back(telegram);
        else
            kept[static_cast<std::size_t>(place->second)] = telegram;
    }
    line_ = std::move(kept);
    places_ = std::move(places);
    firstNumber_ = 0;
}
