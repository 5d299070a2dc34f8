// Text form of identifiers: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include "runtime/Guid.h"

namespace rt {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::size_t kTextLength = 38;

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void AppendHex(std::string& out, std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += kHex[(value >> shift) & 0xF];
    }
}

}  // namespace

std::string Guid::ToString() const {
    std::string out;
    out.reserve(kTextLength);
    out += '{';
    AppendHex(out, data1, 8);
    out += '-';
    AppendHex(out, data2, 4);
    out += '-';
    AppendHex(out, data3, 4);
    out += '-';
    AppendHex(out, data4[0], 2);
    AppendHex(out, data4[1], 2);
    out += '-';
    for (int i = 2; i < 8; ++i)
        AppendHex(out, data4[i], 2);
    out += '}';
    return out;
}

std::optional<Guid> Guid::Parse(std::string_view text) {
    if (text.size() != kTextLength || text.front() != '{' || text.back() != '}') {
        return std::nullopt;
    }
    // The 32 hex digits in order, hyphens exactly at their four places.
    std::uint8_t nibbles[32];
    std::size_t n = 0;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const bool hyphenPlace = i == 9 || i == 14 || i == 19 || i == 24;
        if (hyphenPlace) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        const int v = HexValue(text[i]);
        if (v < 0)
            return std::nullopt;
        nibbles[n++] = static_cast<std::uint8_t>(v);
    }
    const auto take = [&](std::size_t from, int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 4) | nibbles[from + i];
        return value;
    };
    Guid g;
    g.data1 = static_cast<std::uint32_t>(take(0, 8));
    g.data2 = static_cast<std::uint16_t>(take(8, 4));
    g.data3 = static_cast<std::uint16_t>(take(12, 4));
    for (int i = 0; i < 8; ++i)
        g.data4[i] = static_cast<std::uint8_t>(take(16 + 2 * i, 2));
    return g;
}

}  // namespace rt
