// The records spoken with the server: reading one incoming record and writing the
// set-value telegram.
//
// Ownership: free functions over caller-owned text; nothing is kept. ParseRecord reads the
// text of one record (its NUL already cut off) and allocates nothing unless the record
// holds CR or LF and is long; FormatSetValue writes into the caller's buffer.
#pragma once

#include <QStringView>
#include <cstddef>
#include <cstdint>

// What one incoming record means.
struct IncomingRecord {
    enum class Kind { Ignored, PingReply, ValueReport };
    Kind kind = Kind::Ignored;
    std::int32_t groupAddress = 0;  // ValueReport only
    std::int32_t value = 0;         // ValueReport only
};

// Interprets the text of one record: CR and LF are removed wherever they stand, the rest is
// split at "|" keeping empty fields. "99" with at least one more field is a ping reply; "1"
// or "2" with numeric fields 2 and 3 is a value report. Anything else, and a report whose
// numbers fall outside the 32-bit range, is Ignored.
IncomingRecord ParseRecord(QStringView text);

// Room for the longest set-value telegram: "1|" + two 11-character numbers + "|" + NUL.
inline constexpr std::size_t kMaxSetValueBytes = 32;

// Writes "1|<groupAddress>|<value>" and one NUL into out (ASCII, which every supported
// character set maps to itself); answers the byte count, NUL included.
std::size_t FormatSetValue(char (&out)[kMaxSetValueBytes], std::int32_t groupAddress,
                           std::int32_t value);
