#include "tools/sim/SimText.h"

#include <QList>
#include <limits>

namespace sim {
namespace {

const char kHex[] = "0123456789ABCDEF";

void AppendHexEscape(QByteArray& out, unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

// Length of the valid UTF-8 sequence starting at i that encodes a printable code point
// (U+00A0 and up), or 0 when there is none.
int PrintableUtf8Length(const QByteArray& bytes, qsizetype i) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    int len = 0;
    uint32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > bytes.size())
        return 0;
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Reject overlong forms, surrogates, values above U+10FFFF and C1 controls.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0xA0) {
        return 0;
    }
    return len;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

QByteArray EscapeBytes(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (qsizetype i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    AppendHexEscape(out, c);
                } else if (c < 0x80) {
                    out += static_cast<char>(c);
                } else if (const int len = PrintableUtf8Length(bytes, i); len > 0) {
                    out += bytes.mid(i, len);
                    i += len;
                    continue;
                } else {
                    AppendHexEscape(out, c);
                }
        }
        ++i;
    }
    return out;
}

std::optional<QByteArray> UnescapeText(const QByteArray& text, QString* error) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= text.size()) {
            *error = QStringLiteral("backslash at the end of the text");
            return std::nullopt;
        }
        const char e = text[++i];
        switch (e) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'x': {
                const int hi = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
                const int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    *error = QStringLiteral("\\x needs two hex digits");
                    return std::nullopt;
                }
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                *error = QStringLiteral("unknown escape \\%1 (use \\r \\n \\t \\\\ \\\" \\xHH)")
                             .arg(QString::fromUtf8(EscapeBytes(QByteArray(1, e))));
                return std::nullopt;
        }
    }
    return out;
}

IntResult ParseInt32(const QByteArray& text, int32_t* value) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == text.size())
        return IntResult::kNotInteger;
    // Accumulate in 64 bits and stop early, so any count of digits is safe.
    int64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return IntResult::kNotInteger;
        if (!overflow) {
            magnitude = magnitude * 10 + (c - '0');
            if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1)
                overflow = true;
        }
    }
    const int64_t v = negative ? -magnitude : magnitude;
    if (overflow || v > std::numeric_limits<int32_t>::max() ||
        v < std::numeric_limits<int32_t>::min()) {
        return IntResult::kOutOfRange;
    }
    *value = static_cast<int32_t>(v);
    return IntResult::kOk;
}

QByteArray FormatGroupAddress(int32_t ga) {
    const int32_t main = ga / 2048;  // C++ division truncates toward zero.
    const int32_t rest = ga % 2048;
    return QByteArray::number(main) + '/' + QByteArray::number(rest / 256) + '/' +
           QByteArray::number(rest % 256);
}

std::optional<int32_t> ParseGroupAddressArg(const QByteArray& text, QString* error) {
    const QList<QByteArray> parts = text.split('/');
    if (parts.size() != 1 && parts.size() != 3) {
        *error = QStringLiteral("group address must be an integer or main/middle/sub");
        return std::nullopt;
    }
    static const int64_t kWeights[] = {2048, 256, 1};
    int64_t total = 0;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        int32_t part = 0;
        const IntResult r = ParseInt32(parts[k], &part);
        if (r == IntResult::kNotInteger) {
            *error = QStringLiteral("group address part \"%1\" is not an integer")
                         .arg(QString::fromUtf8(EscapeBytes(parts[k])));
            return std::nullopt;
        }
        if (r == IntResult::kOutOfRange) {
            *error = QStringLiteral("group address is out of the 32-bit range");
            return std::nullopt;
        }
        total += parts.size() == 1 ? part : part * kWeights[k];
    }
    if (total > std::numeric_limits<int32_t>::max() ||
        total < std::numeric_limits<int32_t>::min()) {
        *error = QStringLiteral("group address is out of the 32-bit range");
        return std::nullopt;
    }
    return static_cast<int32_t>(total);
}

}  // namespace sim
