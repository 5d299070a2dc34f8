// Numeric text: blanks at both ends ignored, an optional sign, decimal digits with at most
// one "." among or around them, an optional exponent (E or e, optional sign, digits).
// The empty text and blanks alone are not numeric. Used for settings values, incoming
// record fields, group address parts and typed DMX channels.
#pragma once

#include <QStringView>
#include <cstdint>
#include <optional>

// text without the blanks (spaces, tabs) at both ends: the trimming every settings value and
// numeric text gets before it is read.
QStringView TrimBlanks(QStringView text);

// The number the text denotes, in double precision; nullopt when the text is not numeric.
// A magnitude beyond the double range gives an infinity.
std::optional<double> ParseNumericText(QStringView text);

// The nearest integer, a value exactly halfway going to the even one (2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double value);

// RoundHalfEven to a signed 32-bit integer; nullopt when the result is outside its range
// (NaN and infinities included).
std::optional<std::int32_t> RoundToInt32(double value);

// ParseNumericText then RoundToInt32, for callers that want the integer value of a field.
// Distinguishes "not numeric" from "out of range".
enum class IntegerText { Ok, NotNumeric, OutOfRange };
IntegerText ParseIntegerText(QStringView text, std::int32_t* value);
