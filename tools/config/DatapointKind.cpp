#include "tools/config/DatapointKind.h"

#include <optional>

#include "model/DeviceType.h"

namespace config {

namespace {

struct MainSub {
    int main = 0;
    std::optional<int> sub;
};

// Up to five decimal digits at text[*at], moving *at past them.
std::optional<int> Digits(QStringView text, qsizetype* at) {
    int value = 0;
    const qsizetype from = *at;
    while (*at < text.size() && *at - from < 5 && text[*at] >= u'0' && text[*at] <= u'9')
        value = value * 10 + (text[(*at)++].unicode() - u'0');
    if (*at == from || (*at < text.size() && text[*at] >= u'0' && text[*at] <= u'9'))
        return std::nullopt;
    return value;
}

// "DPST-5-1", "DPT-5" (either letter case), or "5.001".
std::optional<MainSub> ReadKnxType(QStringView text) {
    MainSub type;
    qsizetype at = 0;
    QChar between;
    // The tool's own spelling first: an exact comparison is far cheaper than a folding one.
    const auto starts = [text](QStringView prefix) {
        return text.startsWith(prefix) || text.startsWith(prefix, Qt::CaseInsensitive);
    };
    if (starts(u"DPST-")) {
        at = 5;
        between = u'-';
    } else if (starts(u"DPT-")) {
        at = 4;
        between = u'-';
    } else {
        between = u'.';
    }
    const std::optional<int> main = Digits(text, &at);
    if (!main)
        return std::nullopt;
    type.main = *main;
    if (at < text.size()) {
        if (text[at] != between)
            return std::nullopt;
        ++at;
        type.sub = Digits(text, &at);
        if (!type.sub || at != text.size())
            return std::nullopt;
    } else if (between == u'.') {
        return std::nullopt;  // a bare number is a stored type, not a KNX one
    }
    return type;
}

// An optionally signed whole number of at most ten digits.
bool IsWholeNumber(QStringView text) {
    const qsizetype from = text.startsWith(u'-') ? 1 : 0;
    if (text.size() == from || text.size() - from > 10)
        return false;
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    }
    return true;
}

DatapointKind Device(std::int32_t type) {
    DatapointKind result;
    result.kind = DatapointKind::Kind::Device;
    result.type = type;
    return result;
}

DatapointKind Unusable(QString reason) {
    DatapointKind result;
    result.kind = DatapointKind::Kind::Unusable;
    result.reason = std::move(reason);
    return result;
}

}  // namespace

DatapointKind ClassifyDatapointType(QStringView whole) {
    // The address's own type is the last of a list.
    QStringView text = whole.trimmed();
    while (text.endsWith(u','))
        text = text.chopped(1).trimmed();
    if (const qsizetype comma = text.lastIndexOf(u','); comma >= 0)
        text = text.sliced(comma + 1).trimmed();
    if (text.isEmpty())
        return {};  // untyped

    // Each UTF-16 unit folds to one, so only texts of the words' length can match (and the
    // many DPST types are not compared letter by letter).
    if (text.size() == 6 && text.compare(u"Dimmer", Qt::CaseInsensitive) == 0)
        return Device(typeDimmer);
    if (text.size() == 6 && text.compare(u"Switch", Qt::CaseInsensitive) == 0)
        return Device(typeSwitch);
    // A whole number names no datapoint type; taken as a stored type number it would make a
    // device the plug-in never drives.
    if (IsWholeNumber(text))
        return Unusable(QStringLiteral("type \"%1\" is a bare number, not a datapoint type "
                                       "(DPST-5-1, DPT-1, Dimmer or Switch)")
                            .arg(text));
    const std::optional<MainSub> knx = ReadKnxType(text);
    if (!knx)
        return Unusable(QStringLiteral("type \"%1\" is not a datapoint type").arg(text));
    if (knx->main == 5 && (!knx->sub || *knx->sub == 1))
        return Device(typeDimmer);
    if (knx->main == 1) {
        DatapointKind result = Device(typeSwitch);
        result.state = knx->sub == 11;
        return result;
    }
    if (knx->main == 5)
        return Unusable(QStringLiteral("type %1 is not a percentage (5.001)").arg(text));
    return Unusable(
        QStringLiteral("type %1 is neither a percentage (5.001) nor a switch (1.x)").arg(text));
}

}  // namespace config
