// Text received from the server and not yet framed into records.
//
// Ownership: a member of the driver (its field ReceiveBuffer), default-constructible and
// empty at first. It lives as long as the driver. A record never spans two connections: the
// relay names the connection each arrival comes from (FromConnection), and the unfinished
// record of an earlier connection is dropped then, so that the partial record a dropped
// connection left behind is never joined to the first bytes of the next one (it would
// swallow the ping reply and feed a wrong level). Disable and Enable themselves empty
// nothing; text the host hands to ProcessIncoming itself is framed like any arrival.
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
#include <cstdint>
#include <string>

class ReceiveBuffer {
  public:
    static constexpr qsizetype kMaxRecordChars = 64 * 1024;

    ReceiveBuffer() = default;

    // The text that follows comes from connection number `connection` (the socket's count of
    // connections; 0 names none, as before the first). When that is another connection than
    // before, the unfinished record held (or the skipping of an oversized one) is dropped;
    // complete records still waiting to be taken, such as the rest of an arrival being framed
    // around a nested one, are kept. Does nothing for the same connection. Does not throw.
    void FromConnection(std::uint64_t connection) noexcept;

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
    void KeepArrivalRest();
    void Compact();
    qsizetype HeldPartialStart() const;

    std::u16string held_;      // held text; [head_, size) is not yet taken
    std::size_t head_ = 0;     // start of the untaken held text
    std::size_t scanned_ = 0;  // held text before this holds no NUL
    QStringView arrival_;      // the arrival being framed in place
    qsizetype arrivalPos_ = 0;
    bool discarding_ = false;       // skipping an oversized record up to its NUL
    std::uint64_t connection_ = 0;  // the connection the held text came from (0: none named)
};
