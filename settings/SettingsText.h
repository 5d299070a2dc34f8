// The text forms of the settings: keys and number texts built in a reused buffer, so that
// saving or loading a large table costs no allocation per key, and the reading of Booleans.
//
// Lifecycle: free functions; the buffer belongs to the caller, and the reference returned is
// valid until the buffer is next used.
#pragma once

#include <QString>
#include <QStringView>
#include <algorithm>
#include <cstdint>
#include <optional>

#include "model/NumericText.h"

// Appends value in decimal: a leading minus sign when negative, no other characters.
inline void AppendDecimal(QString& out, std::int32_t value) {
    char16_t digits[11];
    int at = 11;
    // In 64 bits, so that the lowest value has a positive counterpart.
    std::int64_t rest = value < 0 ? -static_cast<std::int64_t>(value) : value;
    do {
        digits[--at] = static_cast<char16_t>(u'0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        out += u'-';
    out += QStringView(digits + at, 11 - at);
}

// value in decimal, in buffer.
inline const QString& DecimalText(QString& buffer, std::int32_t value) {
    buffer.truncate(0);
    AppendDecimal(buffer, value);
    return buffer;
}

// The key of device k: prefix followed by k in decimal, in buffer. Written through a pointer
// after one resize (a load or save builds one for every key of the table).
inline const QString& DeviceKey(QString& buffer, QStringView prefix, std::int32_t k) {
    char16_t digits[11];
    int at = 11;
    std::int64_t rest = k < 0 ? -static_cast<std::int64_t>(k) : k;
    do {
        digits[--at] = static_cast<char16_t>(u'0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (k < 0)
        digits[--at] = u'-';
    buffer.resize(prefix.size() + (11 - at));
    QChar* out = std::copy(prefix.begin(), prefix.end(), buffer.data());
    std::copy(digits + at, digits + 11, out);
    return buffer;
}

// ParseIntegerText(text, value), with a shortcut for the common stored number: up to nine
// decimal digits without a sign, a leading zero or blanks, which reads as itself.
inline IntegerText StoredInteger(QStringView text, std::int32_t* value) {
    if (text.size() >= 1 && text.size() <= 9 && (text[0] != u'0' || text.size() == 1)) {
        std::int32_t number = 0;
        unsigned other = 0;
        for (const QChar c : text) {
            const unsigned digit = static_cast<unsigned>(c.unicode()) - u'0';
            other |= static_cast<unsigned>(digit > 9);
            number = number * 10 + static_cast<std::int32_t>(digit % 16);
        }
        if (other == 0) {
            *value = number;
            return IntegerText::Ok;
        }
    }
    return ParseIntegerText(text, value);
}

// The Boolean a stored text reads as: "True" or "False" in any letter case, or a number (0 is
// False, any other number True), blanks at both ends ignored; nullopt for any other text.
inline std::optional<bool> BooleanText(QStringView stored) {
    const QStringView text = TrimBlanks(stored);
    if (text.compare(u"True", Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(u"False", Qt::CaseInsensitive) == 0)
        return false;
    const std::optional<double> number = ParseNumericText(text);
    if (!number)
        return std::nullopt;
    return *number != 0.0;
}
