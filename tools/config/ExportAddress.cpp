#include "tools/config/ExportAddress.h"

#include <QList>
#include <optional>

#include "dialog/GroupAddressText.h"

namespace config {

namespace {

bool AllDigits(QStringView part) {
    if (part.isEmpty())
        return false;
    for (const QChar c : part) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// "1/-/-", "1/2/-", "1/-": numbers first, then at least one "-", nothing after a "-" but "-".
bool IsRange(QStringView text) {
    if (!text.contains(u'-'))
        return false;
    const QList<QStringView> parts = text.split(u'/');
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    bool dash = false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringView part = parts[i].trimmed();
        if (part == u"-") {
            dash = true;
        } else if (dash || !AllDigits(part)) {
            return false;
        }
    }
    return dash && !(parts.front().trimmed() == u"-");
}

// The common form "main/middle/sub" in plain digits, read without building any text.
std::optional<std::int32_t> PlainThreeLevel(QStringView text) {
    std::int64_t parts[3] = {};
    int part = 0;
    bool digit = false;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            parts[part] = parts[part] * 10 + (c.unicode() - u'0');
            if (parts[part] > 99999)
                return std::nullopt;
            digit = true;
        } else if (c == u'/' && digit && part < 2) {
            ++part;
            digit = false;
        } else {
            return std::nullopt;
        }
    }
    if (part != 2 || !digit)
        return std::nullopt;
    const std::int64_t value = parts[0] * 2048 + parts[1] * 256 + parts[2];
    if (value > 2147483647)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

ExportAddress ReadExportAddress(QStringView text) {
    ExportAddress result;
    const QStringView trimmed = text.trimmed();
    if (const std::optional<std::int32_t> value = PlainThreeLevel(trimmed)) {
        result.kind = ExportAddress::Kind::Address;
        result.value = *value;
        return result;
    }
    if (trimmed.isEmpty()) {
        result.kind = ExportAddress::Kind::Empty;
        return result;
    }
    if (IsRange(trimmed)) {
        result.kind = ExportAddress::Kind::Range;
        return result;
    }
    if (const std::optional<std::int32_t> value = ParseGroupAddressStrict(trimmed)) {
        result.kind = ExportAddress::Kind::Address;
        result.value = *value;
    }
    return result;
}

}  // namespace config
