#include "tools/config/DeviceCsv.h"

#include "model/GroupAddressText.h"

namespace config {

namespace {

void AppendField(QString& out, const QString& field) {
    const bool quote = field.contains(u',') || field.contains(u'"') || field.contains(u'\n') ||
                       field.contains(u'\r') ||
                       (!field.isEmpty() && (field.front().isSpace() || field.back().isSpace()));
    if (!quote) {
        out += field;
        return;
    }
    out += u'"';
    for (const QChar c : field) {
        if (c == u'"')
            out += u'"';
        out += c;
    }
    out += u'"';
}

QString TypeText(std::int32_t type) {
    if (type == typeDimmer)
        return QStringLiteral("Dimmer");
    if (type == typeSwitch)
        return QStringLiteral("Switch");
    return QString::number(type);
}

bool StartsAFormula(QChar c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

}  // namespace

QString NeutraliseName(const QString& name) {
    if (!name.isEmpty() && (StartsAFormula(name.front()) || name.front() == u'\''))
        return u'\'' + name;
    return name;
}

QString RestoreExportedName(const QString& written) {
    if (written.size() >= 2 && written.front() == u'\'' &&
        (StartsAFormula(written[1]) || written[1] == u'\''))
        return written.mid(1);
    return written;
}

QByteArray DeviceTableCsv(const DeviceTable& table) {
    QString out = QStringLiteral("Name,Group address,Type,DMX channel\n");
    for (std::int32_t k = 1; k <= table.UpperBound(); ++k) {
        const VarnellDevice& d = table[k];
        AppendField(out, NeutraliseName(d.Name));
        out += u',';
        out += FormatGroupAddress(d.GroupAddress);
        out += u',';
        out += TypeText(d.Type);
        out += u',';
        out += QString::number(d.DMXChannel);
        out += u'\n';
    }
    return out.toUtf8();
}

}  // namespace config
