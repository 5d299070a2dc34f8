// A telegram rate the bus can carry: at most Rate() telegrams leave in any one-second window,
// and a telegram that cannot leave yet waits in a line that holds at most one telegram per
// device.
//
// The window is sliding: a telegram may leave at `now` when fewer than Rate() telegrams left
// in the kSpacing before it, i.e. the Rate()-th last one left at least kSpacing ago. kSpacing
// is one second and a small margin: the promise is what the receiver counts, and a telegram
// of one burst may reach it a little later than the same place of the next burst (the
// connection and the receiver's own reading add their delays), so bursts exactly one second
// apart could put 2 x Rate() into one second there. Waiting devices leave in the order they
// started waiting; a newer value for a device that waits takes the place of its waiting value
// (a lamp is never sent a stale level) and keeps its place in the line, so no device starves.
// Once nothing new comes, k waiting devices have all left within ceil(k / Rate()) x kSpacing.
//
// A value type without Qt and without a clock of its own: the caller passes the time of the
// monotonic clock (model/MonotonicClock.h) it works on, never going backwards, and sends
// the telegrams itself, telling Sent / LeftAt the time read after each has left (a time read
// before would let the next ones go early by the time the sending took). Rate 0 means no limit:
// nothing is counted and every waiting telegram is due at once. Memory: the window keeps at most
// Rate() send times, and never more than left in the last second; the line at most one entry per
// device. Nothing here throws except std::bad_alloc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

#include "link/DeviceTelegram.h"
#include "model/MonotonicClock.h"

class TelegramRateLimit {
  public:
    using time_point = MonotonicClock::time_point;
    static constexpr std::chrono::seconds kWindow{1};
    // What the receiver may see of one window's telegrams arriving later than the next's.
    static constexpr std::chrono::milliseconds kMargin{50};
    static constexpr std::chrono::milliseconds kSpacing = kWindow + kMargin;

    // A telegram that waits: the device (its slot in the table of that generation) and what
    // goes out for it.
    using Telegram = DeviceTelegram;

    explicit TelegramRateLimit(std::int32_t perSecond = 0) { SetRate(perSecond); }

    // Telegrams per second; 0 (or less) no limit. What waits keeps waiting, and the telegrams
    // that left still count against the new rate.
    void SetRate(std::int32_t perSecond);
    std::int32_t Rate() const { return rate_; }
    bool Limited() const { return rate_ > 0; }

    // ---- The window ----

    // Whether a telegram may leave at now.
    bool HasRoom(time_point now);
    // A telegram left at now.
    void Sent(time_point now);
    // The first moment from which a telegram may leave: now when there is room.
    time_point NextRoom(time_point now);

    // ---- The line ----

    std::size_t WaitingCount() const { return line_.size(); }
    bool IsWaiting(std::int32_t slot, std::uint64_t generation) const {
        return places_.count(Key{slot, generation}) != 0;
    }
    // telegram waits: when its device already waits, its value replaces the one waiting
    // (same place in the line) and the answer is false; otherwise it joins the line's end.
    bool Wait(const Telegram& telegram);
    // The first telegram of the line when it may leave at now (nullptr when the line is empty
    // or the window full). Valid until the line changes.
    const Telegram* Due(time_point now);
    // The telegram Due answered has left at now: it leaves the line and counts in the window.
    void LeftAt(time_point now);
    // Empties the line, handing each telegram to `dropped` in line order first (which must not
    // touch this object). Allocates nothing.
    void DropAll(const std::function<void(const Telegram&)>& dropped);
    // The line, in order (for rebuilding it with Replace).
    const std::deque<Telegram>& Line() const { return line_; }
    // The line becomes `line`, in its order; a device named twice keeps its first place and
    // takes its last value. The window stays as it is.
    void Replace(std::deque<Telegram> line);

  private:
    struct Key {
        std::int32_t slot;
        std::uint64_t generation;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return std::hash<std::uint64_t>{}(k.generation * 0x9E3779B97F4A7C15ull ^
                                              static_cast<std::uint32_t>(k.slot));
        }
    };
    // Forgets the send times that no longer matter at now (older than the window).
    void Expire(time_point now);

    std::int32_t rate_ = 0;
    std::deque<time_point> sent_;  // the last (at most rate_) send times, oldest first
    std::deque<Telegram> line_;
    std::uint64_t firstNumber_ = 0;                           // line_.front()'s number
    std::unordered_map<Key, std::uint64_t, KeyHash> places_;  // device -> number in the line
};
