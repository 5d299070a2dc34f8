// The XML layout of a group-address export (see GroupAddressExport.h).
#include <QXmlStreamReader>

#include "tools/config/ExportAddress.h"
#include "tools/config/GroupAddressExport.h"

namespace config {

bool ReadXmlExport(QStringView text, GroupAddressExport* out, ExportProblem* problem) {
    out->rows.clear();
    out->hasChannels = false;
    out->format = QStringLiteral("XML");
    QXmlStreamReader xml(text.toString());
    bool rootSeen = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // An export never has a document type; one could declare entities that expand to
        // gigabytes. Refused before any of them is used.
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            *problem = {static_cast<int>(xml.lineNumber()),
                        QStringLiteral("a document type declaration (<!DOCTYPE>) or an entity: a "
                                       "group-address export has none")};
            return false;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const int line = static_cast<int>(xml.lineNumber());
        if (!rootSeen) {
            rootSeen = true;
            if (xml.name() != u"GroupAddress-Export") {
                *problem = {line, QStringLiteral("the document is <%1>, not <GroupAddress-Export>: "
                                                 "not a group-address export")
                                      .arg(xml.name())};
                return false;
            }
            continue;
        }
        if (xml.name() != u"GroupAddress")
            continue;  // GroupRange and anything else: structure
        const QXmlStreamAttributes attributes = xml.attributes();
        const QStringView addressText = attributes.value(QStringLiteral("Address"));
        const ExportAddress address = ReadExportAddress(addressText);
        if (address.kind == ExportAddress::Kind::Range)
            continue;
        if (address.kind == ExportAddress::Kind::Invalid ||
            address.kind == ExportAddress::Kind::OutOfRange) {
            *problem = {line, AddressProblem(addressText, address)};
            return false;
        }
        ExportRow row;
        row.line = line;
        row.name = attributes.value(QStringLiteral("Name")).toString();
        row.hasAddress = address.kind == ExportAddress::Kind::Address;
        row.address = address.value;
        row.typeText = attributes.value(QStringLiteral("DPTs")).toString();
        if (!AddExportRow(out, std::move(row), problem))
            return false;
    }
    if (xml.hasError()) {
        QString why = xml.errorString();
        if (why.endsWith(u'.'))
            why.chop(1);
        *problem = {static_cast<int>(xml.lineNumber()), why};
        return false;
    }
    if (!rootSeen) {
        *problem = {0, QStringLiteral("it holds no XML element")};
        return false;
    }
    return true;
}

}  // namespace config
