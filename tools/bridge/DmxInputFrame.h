// An input universe as the plug-in has seen it: the latest DMX frame from OLA and, per slot,
// the level last handed to SetChannel. Only slots whose level differs are handed on, so a
// desk repeating an unchanged frame costs one comparison per slot. Holds one frame, however
// fast frames arrive: a frame received while the plug-in is busy replaces the one before.
//
// Value type, no lifecycle; the bridge owns one per input universe (the second one's
// channels start at 513). Frames longer than 512 slots are cut.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace bridge {

class DmxInputFrame {
  public:
    static constexpr int kSlots = 512;

    // What the receiver of a change made of it.
    enum class Outcome {
        Done,   // handed on
        Retry,  // not taken (held back): offered again with the next frame or OfferAgain
        Stop,   // stop handing on now; the slots not reached stay pending
        Later,  // not taken, and nothing more now: this slot and the rest stay pending
    };

    // Keeps frame as the latest; slots beyond its length keep their last level.
    void Receive(std::span<const std::uint8_t> frame);

    // After a reconnection: every slot of the latest frame counts as changed again.
    void ResendAll();

    // Slots that were not taken (Retry) are offered again at the next HandOn, without
    // waiting for a frame.
    void OfferAgain() { pending_ = true; }

    // True when a frame came in (or ResendAll or OfferAgain ran) since handing on last started.
    bool Pending() const { return pending_; }

    // Calls take(channel, level), channel = firstChannel + slot, for each slot of the latest
    // frame whose level differs from the one last handed on, in slot order.
    template <typename Take>
    void HandOn(Take&& take, int firstChannel = 1) {
        pending_ = false;
        for (int slot = 0; slot < length_; ++slot) {
            const std::uint8_t level = latest_[slot];
            if (handedOn_[slot] == level)
                continue;
            handedOn_[slot] = level;
            const Outcome outcome = take(firstChannel + slot, static_cast<int>(level));
            if (outcome == Outcome::Retry || outcome == Outcome::Later)
                handedOn_[slot] = kNone;
            if (outcome == Outcome::Stop || outcome == Outcome::Later) {
                pending_ = true;
                return;
            }
        }
    }

    int Length() const { return length_; }
    std::span<const std::uint8_t> Latest() const { return {latest_.data(), std::size_t(length_)}; }

  private:
    static constexpr std::int16_t kNone = -1;

    std::array<std::uint8_t, kSlots> latest_{};
    std::array<std::int16_t, kSlots> handedOn_ = MakeNone();
    int length_ = 0;  // the longest frame so far: shorter frames leave the rest as it was
    bool pending_ = false;

    static std::array<std::int16_t, kSlots> MakeNone() {
        std::array<std::int16_t, kSlots> a;
        a.fill(kNone);
        return a;
    }
};

}  // namespace bridge
