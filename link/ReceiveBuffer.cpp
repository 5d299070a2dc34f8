#include "link/ReceiveBuffer.h"

#include <algorithm>
#include <new>

namespace {

// Held text with this much spare room left over after a burst is given back.
constexpr std::size_t kShrinkAbove = 1 << 20;

QStringView ViewOf(const std::u16string& s, std::size_t from, std::size_t to) {
    return QStringView(s.data() + from, static_cast<qsizetype>(to - from));
}

}  // namespace

void ReceiveBuffer::KeepArrivalRest() {
    if (arrival_.isEmpty())
        return;
    const QStringView rest = arrival_.sliced(arrivalPos_);
    arrival_ = {};
    arrivalPos_ = 0;
    Append(rest);
}

void ReceiveBuffer::FromConnection(std::uint64_t connection) noexcept {
    if (connection == connection_)
        return;
    connection_ = connection;
    try {
        // An arrival being framed (this one is nested in it) is older text: its complete
        // records stay to be taken, its unfinished end goes with the rest below.
        KeepArrivalRest();
    } catch (const std::bad_alloc&) {
        held_.clear();
        head_ = scanned_ = 0;
    }
    Compact();
    held_.resize(static_cast<std::size_t>(HeldPartialStart()));
    scanned_ = std::min(scanned_, held_.size());
    discarding_ = false;
}

void ReceiveBuffer::BeginArrival(QStringView text) {
    // Nested arrival: the outer arrival's unframed rest comes first.
    KeepArrivalRest();
    arrival_ = text;
    arrivalPos_ = 0;
}

bool ReceiveBuffer::TakeRecord(QStringView* record) {
    for (;;) {
        if (head_ == held_.size() && head_ != 0)
            Compact();

        // Held text first: it arrived before the current arrival.
        if (head_ < held_.size()) {
            const qsizetype nul = ViewOf(held_, 0, held_.size())
                                      .indexOf(QChar(u'\0'), static_cast<qsizetype>(scanned_));
            if (nul >= 0) {
                const auto end = static_cast<std::size_t>(nul);
                const std::size_t start = head_;
                head_ = scanned_ = end + 1;
                if (end - start > static_cast<std::size_t>(kMaxRecordChars))
                    continue;
                *record = ViewOf(held_, start, end);
                return true;
            }
            scanned_ = held_.size();
        }

        if (arrivalPos_ >= arrival_.size())
            return false;
        const qsizetype nul = arrival_.indexOf(QChar(u'\0'), arrivalPos_);
        if (nul < 0)
            return false;  // the rest waits for EndArrival
        const QStringView piece = arrival_.sliced(arrivalPos_, nul - arrivalPos_);
        arrivalPos_ = nul + 1;

        const auto heldChars = static_cast<qsizetype>(held_.size() - head_);
        if (discarding_) {
            // The end of an oversized record: drop it and go on after its NUL.
            discarding_ = false;
            head_ = scanned_ = held_.size();
            continue;
        }
        if (heldChars + piece.size() > kMaxRecordChars) {
            head_ = scanned_ = held_.size();
            continue;
        }
        if (heldChars == 0) {
            *record = piece;  // in place, no copy
            return true;
        }
        // The piece completes the partial record held from an earlier arrival.
        Compact();
        held_.append(piece.utf16(), static_cast<std::size_t>(piece.size()));
        *record = ViewOf(held_, 0, held_.size());
        head_ = scanned_ = held_.size();
        return true;
    }
}

void ReceiveBuffer::EndArrival() noexcept {
    const QStringView rest = arrival_.sliced(arrivalPos_);
    arrival_ = {};
    arrivalPos_ = 0;
    try {
        Append(rest);
    } catch (const std::bad_alloc&) {
        // No room to keep the unfinished record: treat it as oversized.
        held_.clear();
        head_ = scanned_ = 0;
        discarding_ = true;
    }
}

qsizetype ReceiveBuffer::PendingChars() const {
    return static_cast<qsizetype>(held_.size() - head_) + (arrival_.size() - arrivalPos_);
}

void ReceiveBuffer::Compact() {
    if (head_ == held_.size()) {
        held_.clear();
        if (held_.capacity() > kShrinkAbove)
            held_.shrink_to_fit();
        scanned_ = 0;
    } else if (head_ > 0) {
        held_.erase(0, head_);
        scanned_ -= head_;
    }
    head_ = 0;
}

qsizetype ReceiveBuffer::HeldPartialStart() const {
    // Held text before scanned_ holds no NUL, so the partial record starts after the last
    // NUL at or beyond scanned_, or at head_.
    const QStringView unscanned = ViewOf(held_, scanned_, held_.size());
    const qsizetype lastNul = unscanned.lastIndexOf(QChar(u'\0'));
    return lastNul < 0 ? static_cast<qsizetype>(head_)
                       : static_cast<qsizetype>(scanned_) + lastNul + 1;
}

void ReceiveBuffer::Append(QStringView text) {
    Compact();
    if (discarding_) {
        const qsizetype nul = text.indexOf(QChar(u'\0'));
        if (nul < 0)
            return;  // still inside the oversized record
        discarding_ = false;
        text = text.sliced(nul + 1);
    }
    if (text.isEmpty())
        return;

    const qsizetype lastNul = text.lastIndexOf(QChar(u'\0'));
    if (lastNul < 0) {
        // All of the text extends the held partial record; check the bound before copying.
        const qsizetype partialStart = HeldPartialStart();
        const auto partial = static_cast<qsizetype>(held_.size()) - partialStart;
        if (partial + text.size() > kMaxRecordChars) {
            held_.resize(static_cast<std::size_t>(partialStart));
            discarding_ = true;
            return;
        }
        held_.append(text.utf16(), static_cast<std::size_t>(text.size()));
        return;
    }
    const qsizetype tail = text.size() - lastNul - 1;
    if (tail > kMaxRecordChars) {
        text = text.first(lastNul + 1);
        discarding_ = true;
    }
    held_.append(text.utf16(), static_cast<std::size_t>(text.size()));
}
