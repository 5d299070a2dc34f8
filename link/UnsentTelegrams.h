// Which device each telegram still waiting in the socket's own write buffer is for, so that
// a telegram thrown away unsent never counts as sent.
//
// SetChannel records a device's value as sent once it has handed the telegram to the socket.
// What the system does not take at once waits in the socket's buffer (up to 1 MiB while a
// server does not read); Close and a lost connection throw that buffer away. The socket
// therefore lists each telegram it keeps, by the byte at which it ends in the buffer, drops
// from the list what the system has taken, and when it throws the buffer away it tells the
// device of every telegram still listed to forget its value: the next level for that device
// is sent again. Bytes the system took count as sent, as on any TCP connection.
//
// Ownership: UnsentTelegrams is a member of the socket. It holds weak references to the
// owners, one TelegramOwner per driver (held by the driver, pointing at its device table),
// so the telegrams of a driver that is gone are passed over. A device is named by its slot
// and by the table's generation when the telegram was handed over; if the table has changed
// since (a dialog's OK, a new Init), the slot may hold another device, and the owner makes
// every device of its table forget instead. Forgetting too much costs a repeated telegram,
// never a lost one. GUI thread only; nothing here throws except std::bad_alloc from Queued.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

class DeviceTable;

// The LastSendVal of a device whose last telegram may not have left: no level gives this
// value, so the next SetChannel for the device always sends.
inline constexpr std::int32_t kLastSendValUnknown = std::numeric_limits<std::int32_t>::min();

// A driver's device table as the owner of its telegrams.
class TelegramOwner {
  public:
    // devices must outlive the owner (both are members of the driver).
    explicit TelegramOwner(DeviceTable& devices) : devices_(devices) {}

    // The telegram for slot `slot` of the table of generation `generation` was not sent.
    void Unsent(std::int32_t slot, std::uint64_t generation) noexcept;

  private:
    DeviceTable& devices_;
};

// The device a telegram is for, as SetChannel hands it to the socket.
struct TelegramDevice {
    std::shared_ptr<TelegramOwner> owner;
    std::int32_t slot = 0;
    std::uint64_t generation = 0;
};

class UnsentTelegrams {
  public:
    // `bytes` bytes were put into the buffer behind everything it holds, for `device` (none
    // for the login and the ping).
    void Queued(std::int64_t bytes, const TelegramDevice* device);
    // The buffer holds `waiting` bytes now: the system has taken everything before them.
    void Waiting(std::int64_t waiting);
    // The buffer was (or is about to be) thrown away: every telegram still listed was not
    // sent, and its device forgets its value. The list is empty afterwards. Does not throw.
    void Discarded() noexcept;

  private:
    struct Owner {
        std::weak_ptr<TelegramOwner> owner;
        const TelegramOwner* identity;
        std::uint64_t generation;
    };
    struct Entry {
        std::int64_t end;  // the byte after the telegram, counted from queued_'s start
        std::int32_t slot;
        std::uint32_t owner;  // index into owners_
    };
    void Clear();

    std::deque<Entry> entries_;
    std::vector<Owner> owners_;  // distinct (owner, generation) pairs of the listed telegrams
    std::int64_t queued_ = 0;    // bytes put into the buffer since it was last empty
};
