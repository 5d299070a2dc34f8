#include "tools/config/ExportAddress.h"

#include <QVarLengthArray>

namespace config {

namespace {

bool IsSeparator(QChar c) {
    return c == u'/' || c == u'\\' || c == u',' || c == u';' || c == u':';
}

struct Parts {
    QVarLengthArray<QStringView, 3> parts;
    bool tooMany = false;
};

// The text split at separators, each part blanks-trimmed.
Parts Split(QStringView text) {
    Parts p;
    qsizetype from = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !IsSeparator(text[i]))
            continue;
        if (p.parts.size() == 3) {
            p.tooMany = true;
            return p;
        }
        p.parts.append(text.sliced(from, i - from).trimmed());
        from = i + 1;
    }
    return p;
}

// Up to five plain decimal digits.
std::optional<std::int32_t> Digits(QStringView part) {
    if (part.isEmpty() || part.size() > 5)
        return std::nullopt;
    std::int32_t value = 0;
    for (const QChar c : part) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// "1/-/-", "1/2/-", "1/-": numbers first, then at least one "-", nothing after a "-" but "-".
bool IsRange(const Parts& p) {
    if (p.tooMany || p.parts.size() < 2)
        return false;
    bool dash = false;
    for (const QStringView part : p.parts) {
        if (part == u"-")
            dash = true;
        else if (dash || !Digits(part))
            return false;
    }
    return dash && p.parts.front() != u"-";
}

// Three plain numbers of up to five digits between two "/", nothing else: the form nearly every
// row of an export has, read without splitting. False for any other text.
bool ReadPlainThreeLevels(QStringView text, std::int32_t values[3]) {
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (p == end || *p != u'/')
                return false;
            ++p;
        }
        const char16_t* const from = p;
        std::int32_t value = 0;
        while (p < end && p - from < 5 && *p >= u'0' && *p <= u'9')
            value = value * 10 + (*p++ - u'0');
        if (p == from)
            return false;
        values[part] = value;
    }
    return p == end;
}

}  // namespace

ExportAddress ReadExportAddress(QStringView text) {
    ExportAddress result;
    std::int32_t values[3] = {};
    qsizetype parts = 3;
    if (!ReadPlainThreeLevels(text, values)) {
        const QStringView trimmed = text.trimmed();
        if (trimmed.isEmpty()) {
            result.kind = ExportAddress::Kind::Empty;
            return result;
        }
        const Parts p = Split(trimmed);
        if (p.tooMany)
            return result;
        if (IsRange(p)) {
            result.kind = ExportAddress::Kind::Range;
            return result;
        }
        for (qsizetype i = 0; i < p.parts.size(); ++i) {
            const std::optional<std::int32_t> v = Digits(p.parts[i]);
            if (!v)
                return result;
            values[i] = *v;
        }
        parts = p.parts.size();
    }
    const auto outside = [&](QString why) {
        result.kind = ExportAddress::Kind::OutOfRange;
        result.why = std::move(why);
        return result;
    };
    std::int32_t value = 0;
    switch (parts) {
        case 1:
            if (values[0] > 65535)
                return outside(QStringLiteral("a free address is 1 to 65535"));
            value = values[0];
            break;
        case 2:
            if (values[0] > 31)
                return outside(QStringLiteral("the main group is 0 to 31"));
            if (values[1] > 2047)
                return outside(QStringLiteral("the sub group of a two-level address is 0 to 2047"));
            value = values[0] * 2048 + values[1];
            break;
        default:
            if (values[0] > 31)
                return outside(QStringLiteral("the main group is 0 to 31"));
            if (values[1] > 7)
                return outside(QStringLiteral("the middle group is 0 to 7"));
            if (values[2] > 255)
                return outside(QStringLiteral("the sub group is 0 to 255"));
            value = values[0] * 2048 + values[1] * 256 + values[2];
            break;
    }
    if (value == 0)
        return outside(QStringLiteral("0/0/0 is no group address"));
    result.kind = ExportAddress::Kind::Address;
    result.value = value;
    return result;
}

QString AddressProblem(QStringView text, const ExportAddress& address) {
    if (address.kind == ExportAddress::Kind::OutOfRange)
        return QStringLiteral("\"%1\" is outside the KNX group addresses: %2")
            .arg(text.trimmed(), address.why);
    return QStringLiteral(
               "\"%1\" is not a group address (main/middle/sub such as 1/2/3, main/sub "
               "such as 1/515, or a number such as 2563)")
        .arg(text.trimmed());
}

std::optional<std::int32_t> ReadKnxGroupAddress(QStringView text, QString* why) {
    const ExportAddress a = ReadExportAddress(text);
    if (a.kind == ExportAddress::Kind::Address)
        return a.value;
    *why = AddressProblem(text, a.kind == ExportAddress::Kind::OutOfRange ? a : ExportAddress{});
    return std::nullopt;
}

}  // namespace config
