// The group address column of an export: an address, the structure of a range, or nothing.
//
// The KNX project tool writes three-level addresses as main/middle/sub ("1/2/3"), two-level
// ones as main/sub ("1/300") and free ones as a plain number ("2563"); its range rows carry
// "1/-/-", "1/2/-" (or "1/-" in two levels). The three address forms are the forms the
// dialog accepts, read by the dialog's rules, so "1/300" is 1 x 2048 + 300 and "2563" is
// 1/2/3, as the tool means them.
//
// Ownership: pure functions; no state.
#pragma once

#include <QStringView>
#include <cstdint>

namespace config {

struct ExportAddress {
    enum class Kind { Address, Range, Empty, Invalid } kind = Kind::Invalid;
    std::int32_t value = 0;  // for Address
};

ExportAddress ReadExportAddress(QStringView text);

}  // namespace config
