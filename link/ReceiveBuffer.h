// Text received from the server and not yet framed into records.
//
// Ownership: a member of the driver (its field ReceiveBuffer), default-constructible and
// empty at first. It lives as long as the driver and is never cleared: text left by one
// connection is completed by the next one, and neither Disable nor Enable empties it.
//
// Framing is linear in the text that arrives. An arrival is framed in place: the buffer
// keeps a view of the caller's text between BeginArrival and EndArrival and copies only
// what is left unframed at the end (a partial record), or the part of a record that
// completes a partial one held from before. Consumed text is dropped by moving an index,
// and the held text is compacted once per arrival, never per record.
//
// Usage (one arrival):
//     buffer.BeginArrival(text);            // text must stay alive until EndArrival
//     while (buffer.TakeRecord(&record)) { ...record is already out of the buffer... }
//     buffer.EndArrival();
// TakeRecord removes a record before the caller sees it, so a nested arrival (one begun
// while the caller dispatches a record) never sees that record again. A nested
// BeginArrival first copies the unframed rest of the outer arrival into the held text, so
// records are taken in the order in which they arrived; the outer caller's next TakeRecord
// then finds what the nested one left.
//
// Bound: a record may be at most kMaxRecordChars characters long (raw, line breaks
// included, the NUL not counted). A longer record is dropped whole, whether it arrives in
// one piece or in many: as soon as text without a NUL would exceed the bound, the held
// part is discarded and everything up to and including the next NUL is skipped; framing
// resumes after that NUL. So the buffer never holds more than kMaxRecordChars characters
// of an unfinished record.
#pragma once

#include <QStringView>
#include <cstddef>
#include <string>

class ReceiveBuffer {
  public:
    static constexpr qsizetype kMaxRecordChars = 64 * 1024;

    ReceiveBuffer() = default;

    // Starts framing the text of one arrival, in place. Safe to call while another arrival
    // is being framed (nested); see above.
    void BeginArrival(QStringView text);

    // The next complete record's text without its NUL, already removed from the buffer.
    // The view stays valid until the next call on this buffer. False when no complete
    // record is left.
    bool TakeRecord(QStringView* record);

    // Keeps what the current arrival left unframed (within the bound) and forgets the view
    // of the caller's text. Harmless when no arrival is open. Does not throw.
    void EndArrival() noexcept;

    // Characters waiting for their NUL or for framing (held and not yet framed in place).
    qsizetype PendingChars() const;

    // True while the rest of an oversized record is being skipped.
    bool Resynchronising() const { return discarding_; }

  private:
    void Append(QStringView text);
    void Compact();
    qsizetype HeldPartialStart() const;

    std::u16string held_;      // held text; [head_, size) is not yet taken
    std::size_t head_ = 0;     // start of the untaken held text
    std::size_t scanned_ = 0;  // held text before this holds no NUL
    QStringView arrival_;      // the arrival being framed in place
    qsizetype arrivalPos_ = 0;
    bool discarding_ = false;  // skipping an oversized record up to its NUL
};
