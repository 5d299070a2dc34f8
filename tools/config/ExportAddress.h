// The group address column of an export: an address, the structure of a range, or nothing;
// and the same reading for a group address typed on the command line.
//
// The KNX project tool writes three-level addresses as main/middle/sub ("1/2/3"), two-level
// ones as main/sub ("1/300") and free ones as a plain number ("2563"); its range rows carry
// "1/-/-", "1/2/-" (or "1/-" in two levels). An address is read as the project means it
// ("1/300" is 1 x 2048 + 300, "2563" is 1/2/3) and must lie within the KNX ranges: main 0 to
// 31, middle 0 to 7, sub 0 to 255 (two levels: sub 0 to 2047; free: 1 to 65535); 0/0/0 is no
// group address. Parts are plain decimal digits, blanks around them ignored; "\", ",", ";"
// and ":" work as "/", as in the dialog. (The dialog itself keeps its own, unlimited rules.)
//
// Ownership: pure functions; no state.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace config {

struct ExportAddress {
    enum class Kind { Address, Range, Empty, Invalid, OutOfRange } kind = Kind::Invalid;
    std::int32_t value = 0;  // for Address
    QString why;             // for OutOfRange: which part lies outside which range
};

ExportAddress ReadExportAddress(QStringView text);

// Why an address text of kind Invalid or OutOfRange is refused, naming the text.
QString AddressProblem(QStringView text, const ExportAddress& address);

// A group address typed as the KNX project writes it (no range, not empty): its value, or
// nullopt with *why set to a message that names the text.
std::optional<std::int32_t> ReadKnxGroupAddress(QStringView text, QString* why);

}  // namespace config
