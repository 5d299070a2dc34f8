#include "tools/config/DatapointKind.h"

#include <QList>
#include <QRegularExpression>
#include <optional>

#include "model/DeviceType.h"
#include "model/NumericText.h"

namespace config {

namespace {

struct MainSub {
    int main = 0;
    std::optional<int> sub;
};

std::optional<MainSub> ReadKnxType(QStringView text) {
    // DPST-5-1, DPT-5, 5.001
    static const QRegularExpression ets(QStringLiteral("^DPS?T-(\\d{1,5})(?:-(\\d{1,5}))?$"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dotted(QStringLiteral("^(\\d{1,5})\\.(\\d{1,5})$"));
    QRegularExpressionMatch m = ets.match(text.toString());
    if (!m.hasMatch())
        m = dotted.match(text.toString());
    if (!m.hasMatch())
        return std::nullopt;
    MainSub type;
    type.main = m.capturedView(1).toInt();
    if (m.hasCaptured(2))
        type.sub = m.capturedView(2).toInt();
    return type;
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
    QStringView text;
    for (const QStringView item : whole.split(u',')) {
        if (!item.trimmed().isEmpty())
            text = item.trimmed();
    }
    if (text.isEmpty())
        return {};  // untyped

    if (text.compare(u"Dimmer", Qt::CaseInsensitive) == 0)
        return Device(typeDimmer);
    if (text.compare(u"Switch", Qt::CaseInsensitive) == 0)
        return Device(typeSwitch);
    // A whole number is a type as the store holds it (export writes a type that is neither
    // dimmer nor switch that way).
    static const QRegularExpression whole32(QStringLiteral("^-?\\d{1,10}$"));
    std::int32_t stored = 0;
    if (whole32.match(text.toString()).hasMatch() &&
        ParseIntegerText(text, &stored) == IntegerText::Ok) {
        return Device(stored);
    }
    const std::optional<MainSub> knx = ReadKnxType(text);
    if (!knx)
        return Unusable(QStringLiteral("type \"%1\" is not a datapoint type").arg(text));
    if (knx->main == 5 && (!knx->sub || *knx->sub == 1))
        return Device(typeDimmer);
    if (knx->main == 1)
        return Device(typeSwitch);
    if (knx->main == 5)
        return Unusable(QStringLiteral("type %1 is not a percentage (5.001)").arg(text));
    return Unusable(
        QStringLiteral("type %1 is neither a percentage (5.001) nor a switch (1.x)").arg(text));
}

}  // namespace config
