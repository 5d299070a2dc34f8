#include "model/GroupAddressText.h"

#include <QList>
#include <optional>

#include "model/NumericText.h"

QString FormatGroupAddress(std::int32_t value) {
    return QStringView(GroupAddressChars(value)).toString();
}

GroupAddressChars::GroupAddressChars(std::int32_t value) {
    // In 64 bits so that the products cannot overflow at the ends of the range.
    const std::int64_t v = value;
    const std::int64_t main = v / 2048;  // C++ division truncates toward zero
    const std::int64_t rest = v - main * 2048;
    const std::int64_t middle = rest / 256;
    const std::int64_t sub = rest - middle * 256;
    char16_t* at = chars_;
    const auto append = [&at](std::int64_t part) {
        if (part < 0)
            *at++ = u'-';
        std::uint64_t left = part < 0 ? 0 - static_cast<std::uint64_t>(part) : part;
        char16_t digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char16_t>(u'0' + left % 10);
            left /= 10;
        } while (left != 0);
        while (n > 0)
            *at++ = digits[--n];
    };
    append(main);
    *at++ = u'/';
    append(middle);
    *at++ = u'/';
    append(sub);
    size_ = at - chars_;
}

std::optional<std::int32_t> ParseGroupAddressStrict(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    QString unified = text.toString();
    for (QChar& c : unified) {
        if (c == u'\\' || c == u',' || c == u';' || c == u':')
            c = u'/';
    }
    const QList<QStringView> parts = QStringView(unified).split(u'/');
    if (parts.size() > 3)
        return std::nullopt;

    double values[3] = {};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::optional<double> v = ParseNumericText(parts[i]);
        if (!v)
            return std::nullopt;
        values[i] = *v;
    }
    double total = 0;
    switch (parts.size()) {
        case 1:
            total = values[0];
            break;
        case 2:
            total = values[0] * 2048 + values[1];
            break;
        default:
            total = (values[0] * 2048 + values[1] * 256) + values[2];
            break;
    }
    // Infinite parts can make the total NaN or infinite; both are outside the range too.
    return RoundToInt32(total);
}

std::int32_t ParseGroupAddress(QStringView text) {
    // The dialog stores 0 for a text of no form (and the empty text).
    return ParseGroupAddressStrict(text).value_or(0);
}
