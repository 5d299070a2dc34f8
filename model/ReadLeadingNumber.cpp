#include "model/ReadLeadingNumber.h"

#include <charconv>
#include <cmath>
#include <string>

#include <locale.h>
#include <stdlib.h>

namespace {

bool IsSkipped(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return 99;
}

double ReadRadix(const std::u16string& s, std::size_t i, int radix) {
    double value = 0;
    for (; i < s.size(); ++i) {
        const int d = DigitValue(s[i]);
        if (d >= radix)
            break;
        value = value * radix + d;
    }
    return value;
}

double ReadDecimal(const std::u16string& s) {
    std::size_t i = 0;
    std::string ascii;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        if (s[i] == u'-')
            ascii.push_back('-');
        ++i;
    }
    bool point = false;
    bool digits = false;
    for (; i < s.size(); ++i) {
        if (IsDigit(s[i])) {
            ascii.push_back(static_cast<char>(s[i]));
            digits = true;
        } else if (s[i] == u'.' && !point) {
            ascii.push_back('.');
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return 0;
    // The exponent counts only when at least one digit follows its letter and sign.
    if (i < s.size() && (s[i] == u'E' || s[i] == u'e' || s[i] == u'D' || s[i] == u'd')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-'))
            exponent.push_back(static_cast<char>(s[j++]));
        const std::size_t first = j;
        while (j < s.size() && IsDigit(s[j]))
            exponent.push_back(static_cast<char>(s[j++]));
        if (j > first)
            ascii += exponent;
    }
    // from_chars does not take a leading "." without a digit before it on every library.
    const bool negative = !ascii.empty() && ascii.front() == '-';
    std::string body = negative ? ascii.substr(1) : ascii;
    if (!body.empty() && body.front() == '.')
        body.insert(body.begin(), '0');
    double value = 0;
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // The exponent's sign alone does not tell overflow from underflow (600 digits then
        // "e-9" overflow): strtod, in the "C" locale, reads the whole number and gives an
        // infinity or a value towards zero.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
        value = strtod_l(body.c_str(), nullptr, c);
    } else if (ec != std::errc()) {
        value = 0;
    }
    return negative ? -value : value;
}

}  // namespace

double ReadLeadingNumber(QStringView text) {
    std::u16string s;
    s.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        if (!IsSkipped(c.unicode()))
            s.push_back(c.unicode());
    }
    if (s.size() >= 2 && s[0] == u'&') {
        if (s[1] == u'H' || s[1] == u'h')
            return ReadRadix(s, 2, 16);
        if (s[1] == u'O' || s[1] == u'o')
            return ReadRadix(s, 2, 8);
        return 0;
    }
    return ReadDecimal(s);
}
