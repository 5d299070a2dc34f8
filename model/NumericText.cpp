#include "model/NumericText.h"

#include <charconv>
#include <cmath>
#include <string>

#include <locale.h>
#include <stdlib.h>

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// strtod in the "C" locale, whatever locale the host set: "." is the point.
double StrtodC(const std::string& ascii) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(ascii.c_str(), nullptr, c);
}

}  // namespace

QStringView TrimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin].unicode()))
        ++begin;
    while (end > begin && IsBlank(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

std::optional<double> ParseNumericText(QStringView whole) {
    const QStringView text = TrimBlanks(whole);
    const qsizetype end = text.size();
    if (end == 0)
        return std::nullopt;

    // Validate the shape first; only then hand the ASCII characters to the converter.
    qsizetype i = 0;
    bool negative = false;
    if (text[i] == u'+' || text[i] == u'-') {
        negative = text[i] == u'-';
        ++i;
    }
    const qsizetype mantissa = i;
    std::uint64_t small = 0;  // the value while it is a short run of plain digits
    qsizetype digits = 0;
    bool point = false;
    for (; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (IsDigit(c)) {
            small = small * 10 + static_cast<std::uint64_t>(c - u'0');
            ++digits;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0)
        return std::nullopt;
    bool exponent = false;
    if (i < end && (text[i] == u'E' || text[i] == u'e')) {
        exponent = true;
        ++i;
        if (i < end && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        qsizetype expDigits = 0;
        while (i < end && IsDigit(text[i].unicode())) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != end)
        return std::nullopt;

    // Plain integers of up to 15 digits are exact in a double: no conversion needed.
    if (!point && !exponent && digits <= 15) {
        const double v = static_cast<double>(small);
        return negative ? -v : v;
    }

    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(end - mantissa));
    for (qsizetype k = mantissa; k < end; ++k)
        ascii.push_back(static_cast<char>(text[k].unicode()));
    double value = 0;
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves value alone here. The exponent's sign alone does not tell overflow
        // from underflow (600 digits then "e-9" overflow; "0.", 400 zeros, "1e5" underflows);
        // strtod reads the same characters whole and gives an infinity or a value towards zero.
        value = StrtodC(ascii);
    } else if (ec != std::errc() || ptr != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

double RoundHalfEven(double value) {
    // Spelled out rather than left to the floating-point rounding mode, which a host may change.
    const double down = std::floor(value);
    const double diff = value - down;
    if (diff < 0.5)
        return down;
    if (diff > 0.5)
        return down + 1.0;
    return std::fmod(down, 2.0) == 0.0 ? down : down + 1.0;
}

std::optional<std::int32_t> RoundToInt32(double value) {
    if (std::isnan(value))
        return std::nullopt;
    const double r = RoundHalfEven(value);
    if (r < -2147483648.0 || r > 2147483647.0)
        return std::nullopt;
    return static_cast<std::int32_t>(r);
}

IntegerText ParseIntegerText(QStringView text, std::int32_t* value) {
    const auto number = ParseNumericText(text);
    if (!number)
        return IntegerText::NotNumeric;
    const auto integer = RoundToInt32(*number);
    if (!integer)
        return IntegerText::OutOfRange;
    *value = *integer;
    return IntegerText::Ok;
}
