// Text helpers of the simulated server varnell-sim: escaping of bytes for readable output,
// the reverse for the "raw" command, strict integer reading and the group address forms.
//
// Owned by the simulated server (tools/sim). Pure functions: no state, no I/O; safe to call
// from anywhere at any time.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace sim {

// Bytes as printable text: \r \n \t \\ \" and \xHH for other control bytes, DEL and bytes
// that are not part of valid UTF-8 (or that encode a C1 control); valid UTF-8 passes as is.
QByteArray EscapeBytes(const QByteArray& bytes);

// The reverse of EscapeBytes for command input: \r \n \t \\ \" \xHH (two hex digits).
// Answers nullopt and sets *error on a malformed escape.
std::optional<QByteArray> UnescapeText(const QByteArray& text, QString* error);

// A strict decimal integer, as the protocol writes numbers: an optional "-" then digits,
// nothing else (leading zeros allowed), within 32 bits.
enum class IntResult { kOk, kNotInteger, kOutOfRange };
IntResult ParseInt32(const QByteArray& text, int32_t* value);

// main/middle/sub with truncation toward zero, as the configuration dialog shows it.
QByteArray FormatGroupAddress(int32_t ga);

// "2563" or "1/2/3" (integer parts, negatives allowed, weights 2048 and 256); the total
// must fit 32 bits. Answers nullopt and sets *error otherwise.
std::optional<int32_t> ParseGroupAddressArg(const QByteArray& text, QString* error);

}  // namespace sim
