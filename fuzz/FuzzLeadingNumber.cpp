// Fuzz target: ReadLeadingNumber (model/ReadLeadingNumber.h), the lenient reading of the
// port text and of list item keys.
//
// Input: byte 0 chooses Latin-1 or raw UTF-16 text; byte 1 picks where the text is cut and
// which character ends it; the rest is the text. Invariants: no crash; the result is never
// NaN (a magnitude beyond the double range gives an infinity); a decimal number, and a
// hexadecimal or octal one short enough to be exact in a double, reads as an independent
// reading (skip blanks, tabs and line feeds; longest prefix by the grammar; strtod) gives;
// appending a character that cannot continue any number, and anything after it, to a text
// does not change its value.
#include <QStringView>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "model/ReadLeadingNumber.h"

namespace {

double Read(const std::u16string& text) {
    return ReadLeadingNumber(QStringView(text.data(), static_cast<qsizetype>(text.size())));
}

// nullopt where the reading is not exactly known (long hexadecimal or octal runs, which the
// real code sums digit by digit in doubles).
std::optional<double> Reference(const std::u16string& text) {
    std::string s;  // skipped characters gone; anything beyond ASCII as a stopper
    for (char16_t c : text) {
        if (c == u' ' || c == u'\t' || c == u'\n')
            continue;
        s.push_back(c < 0x80 ? static_cast<char>(c) : '\x7f');
    }
    if (s.size() >= 2 && s[0] == '&') {
        const char kind = s[1];
        int radix = 0;
        if (kind == 'H' || kind == 'h')
            radix = 16;
        else if (kind == 'O' || kind == 'o')
            radix = 8;
        else
            return 0.0;
        std::uint64_t value = 0;
        std::size_t i = 2;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            int d = 99;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d >= radix)
                break;
            if (value >> 49)
                return std::nullopt;  // beyond 53 bits soon: not exact any more
            value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
        }
        return static_cast<double>(value);
    }

    std::size_t i = 0;
    std::string number;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        number.push_back(s[i++]);
    bool point = false;
    int digits = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || (s[i] == '.' && !point))) {
        point = point || s[i] == '.';
        digits += s[i] != '.';
        number.push_back(s[i++]);
    }
    if (digits == 0)
        return 0.0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            exponent.push_back(s[j++]);
        bool any = false;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            exponent.push_back(s[j++]);
            any = true;
        }
        if (any)
            number += exponent;
    }
    errno = 0;
    return std::strtod(number.c_str(), nullptr);
}

// Characters that continue no number: not a digit, sign, point, exponent letter, radix
// letter, hexadecimal digit, ampersand or skipped character.
constexpr char16_t kStoppers[] =
    u"gijklmnpqrstuvwxyzGIJKLMNPQRSTUVWXYZ|/#%,;:!?*()[]{}<>=_\"'~^$@\r\u00e9\u20ac";

bool Same(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnsureCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::u16string text = TextFromBytes(data + 2, size - 2, data[0] & 1);

    const double value = Read(text);
    FUZZ_CHECK(!std::isnan(value));
    const auto expected = Reference(text);
    if (expected)
        FUZZ_CHECK(Same(value, *expected));

    // Prefix property: cut the text somewhere, end the first part with a stopper (after
    // optional blanks), keep the rest after it as junk.
    const std::size_t cut = (std::size_t{data[1]} * (text.size() + 1)) >> 8;
    const std::u16string head = text.substr(0, cut);
    std::u16string joined = head;
    if (data[0] & 2)
        joined += u" \t\n";
    joined.push_back(kStoppers[(data[0] >> 2) % (std::size(kStoppers) - 1)]);
    joined += text.substr(cut);
    FUZZ_CHECK(Same(Read(joined), Read(head)));
    return 0;
}
