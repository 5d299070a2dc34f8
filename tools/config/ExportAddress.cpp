#include "tools/config/ExportAddress.h"

#include <QList>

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

}  // namespace

ExportAddress ReadExportAddress(QStringView text) {
    ExportAddress result;
    const QStringView trimmed = text.trimmed();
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
