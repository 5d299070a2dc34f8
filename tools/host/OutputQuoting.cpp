#include "tools/host/OutputQuoting.h"

#include <QString>
#include <charconv>
#include <system_error>

namespace host {

std::string EscapeText(std::u16string_view text) {
    // Escaping first and converting once keeps surrogate pairs together for UTF-8.
    std::u16string escaped;
    escaped.reserve(text.size());
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    for (const char16_t c : text) {
        switch (c) {
            case u'\\':
                escaped += u"\\\\";
                break;
            case u'"':
                escaped += u"\\\"";
                break;
            case u'\0':
                escaped += u"\\0";
                break;
            case u'\r':
                escaped += u"\\r";
                break;
            case u'\n':
                escaped += u"\\n";
                break;
            case u'\t':
                escaped += u"\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    escaped += u"\\x";
                    escaped += kHex[c >> 4];
                    escaped += kHex[c & 0xF];
                } else {
                    escaped += c;
                }
        }
    }
    return QString::fromStdU16String(escaped).toStdString();
}

std::string QuoteText(std::u16string_view text) {
    return '"' + EscapeText(text) + '"';
}

std::string FormatDouble(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return "?";
    return std::string(buffer, end);
}

}  // namespace host
