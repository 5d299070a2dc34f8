// Group address text: the main/middle/sub form the dialog shows and accepts for the signed
// 32-bit group address (main * 2048 + middle * 256 + sub).
//
// Ownership: pure functions; they keep no state, touch no device and never fail.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

// main/middle/sub, each truncated toward zero, so the parts never mix signs
// (-1533 -> "0/-5/-253"). Every value parses back to itself.
QString FormatGroupAddress(std::int32_t value);

// The same text kept in place (no allocation), for a report of thousands of addresses.
class GroupAddressChars {
  public:
    explicit GroupAddressChars(std::int32_t value);
    operator QStringView() const { return QStringView(chars_, size_); }

  private:
    char16_t chars_[24];  // "-1048576/-7/-255" at the longest
    qsizetype size_ = 0;
};

// Accepts main/middle/sub, main/sub (sub weighted 1) and a single number; "\", ",", ";" and
// ":" work as "/". Parts follow the numeric-text rule and may be signed, fractional or larger
// than their field; the total is summed in doubles and rounded half to even. Any text that
// matches no form, and any total outside the 32-bit range, gives 0.
std::int32_t ParseGroupAddress(QStringView text);

// The same forms and the same value as ParseGroupAddress, but a text that matches no form
// (the empty text included) or whose total lies outside the 32-bit range gives nullopt
// instead of 0, for callers that must refuse such a text rather than store 0/0/0.
std::optional<std::int32_t> ParseGroupAddressStrict(QStringView text);
