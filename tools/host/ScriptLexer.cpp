#include "tools/host/ScriptLexer.h"

#include <optional>

namespace host {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::optional<int> HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return std::nullopt;
}

LexResult Fail(std::string why) {
    LexResult r;
    r.error = std::move(why);
    return r;
}

}  // namespace

LexResult SplitWords(std::u16string_view line) {
    LexResult result;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n && IsBlank(line[i]))
        ++i;
    if (i < n && line[i] == u'#') {
        result.ok = true;
        return result;
    }
    while (i < n) {
        if (IsBlank(line[i])) {
            ++i;
            continue;
        }
        std::u16string word;
        if (line[i] != u'"') {
            while (i < n && !IsBlank(line[i])) {
                if (line[i] == u'"')
                    return Fail("double quote inside an unquoted word");
                word += line[i++];
            }
            result.words.push_back(std::move(word));
            continue;
        }
        ++i;  // opening quote
        bool closed = false;
        while (i < n) {
            const char16_t c = line[i++];
            if (c == u'"') {
                closed = true;
                break;
            }
            if (c != u'\\') {
                word += c;
                continue;
            }
            if (i >= n)
                return Fail("backslash at the end of the line");
            const char16_t e = line[i++];
            switch (e) {
                case u'\\':
                    word += u'\\';
                    break;
                case u'"':
                    word += u'"';
                    break;
                case u'0':
                    word += u'\0';
                    break;
                case u'r':
                    word += u'\r';
                    break;
                case u'n':
                    word += u'\n';
                    break;
                case u't':
                    word += u'\t';
                    break;
                case u'x': {
                    const auto hi = i < n ? HexDigit(line[i]) : std::nullopt;
                    const auto lo = i + 1 < n ? HexDigit(line[i + 1]) : std::nullopt;
                    if (!hi || !lo)
                        return Fail("\\x needs two hex digits");
                    word += static_cast<char16_t>(*hi * 16 + *lo);
                    i += 2;
                    break;
                }
                default:
                    return Fail("unknown escape \\" + (e < 0x80 && e >= 0x20
                                                           ? std::string(1, static_cast<char>(e))
                                                           : std::string("?")));
            }
        }
        if (!closed)
            return Fail("missing closing double quote");
        if (i < n && !IsBlank(line[i]))
            return Fail("closing double quote not followed by a blank");
        result.words.push_back(std::move(word));
    }
    result.ok = true;
    return result;
}

}  // namespace host
