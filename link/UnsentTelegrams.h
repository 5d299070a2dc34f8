// Which device each telegram still waiting in the socket's own write buffer is for, so that
// a telegram thrown away unsent is never lost.
//
// SetChannel records a device's value as sent once it has handed the telegram to the socket.
// What the system does not take at once waits in the socket's buffer (up to 1 MiB while a
// server does not read); Close and a lost connection throw that buffer away. The socket
// therefore lists each telegram it keeps, by the byte at which it ends in the buffer, drops
// from the list what the system has taken, and when it throws the buffer away it hands every
// telegram still listed back to its owner, in the order they were sent, which sends it again
// on a later connection. Bytes the system took count as sent, as on any TCP connection.
//
// Ownership: UnsentTelegrams is a member of the socket. It holds weak references to the
// owners (one per channel output, held by it), so the telegrams of an owner that is gone are
// passed over. GUI thread only; nothing here throws except std::bad_alloc from Queued.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "link/DeviceTelegram.h"

// The LastSendVal of a device whose last telegram may not have left: no level gives this
// value, so the next SetChannel for the device always sends.
inline constexpr std::int32_t kLastSendValUnknown = std::numeric_limits<std::int32_t>::min();

// Whoever sent telegrams, told of each one that never left.
class TelegramOwner {
  public:
    // `telegram` was thrown away unsent. Called from the socket's signal handlers and inside
    // a failing send: must not throw and must not call back into the socket.
    virtual void Unsent(const DeviceTelegram& telegram) noexcept = 0;

  protected:
    ~TelegramOwner() = default;
};

// A telegram as it is handed to the socket: its owner and what it is.
struct TelegramDevice {
    const std::shared_ptr<TelegramOwner>& owner;
    DeviceTelegram telegram;
};

class UnsentTelegrams {
  public:
    // `bytes` bytes were put into the buffer behind everything it holds, for `device` (none
    // for the login and the ping).
    void Queued(std::int64_t bytes, const TelegramDevice* device);
    // The buffer holds `waiting` bytes now: the system has taken everything before them.
    void Waiting(std::int64_t waiting);
    // The buffer was (or is about to be) thrown away: every telegram still listed goes back
    // to its owner, in order. The list is empty afterwards. Does not throw.
    void Discarded() noexcept;

  private:
    struct Entry {
        std::int64_t end;     // the byte after the telegram, counted from queued_'s start
        std::uint32_t owner;  // index into owners_
        DeviceTelegram telegram;
    };
    struct Owner {
        std::weak_ptr<TelegramOwner> owner;
        const TelegramOwner* identity;
    };
    void Clear();

    std::deque<Entry> entries_;
    std::vector<Owner> owners_;  // distinct owners of the listed telegrams, in turn
    std::int64_t queued_ = 0;    // bytes put into the buffer since it was last empty
};
