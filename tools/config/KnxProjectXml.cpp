#include "tools/config/KnxProjectXml.h"

#include <QXmlStreamReader>

namespace config {

namespace {

// The reader of one part: tokens with a document type declaration refused, errors naming
// the part and the line.
class PartReader {
  public:
    PartReader(QIODevice* part, const QString& name) : xml_(part), name_(name) {}

    // The next token; Invalid at the end, on an error or on a DTD.
    QXmlStreamReader::TokenType Next() {
        if (xml_.atEnd())
            return QXmlStreamReader::Invalid;
        const QXmlStreamReader::TokenType token = xml_.readNext();
        if (token == QXmlStreamReader::DTD) {
            dtd_ = true;
            return QXmlStreamReader::Invalid;
        }
        return token;
    }

    QXmlStreamReader& xml() { return xml_; }
    int Line() const { return static_cast<int>(xml_.lineNumber()); }

    // Whether the part ended well; otherwise the reason.
    bool Finished(QString* error) const {
        if (dtd_) {
            *error = QStringLiteral(
                         "%1, line %2: it has a document type declaration (DTD), "
                         "which a project part never has")
                         .arg(name_)
                         .arg(Line());
            return false;
        }
        if (xml_.hasError()) {
            QString why = xml_.errorString();
            if (why.endsWith(u'.'))
                why.chop(1);
            *error = QStringLiteral("%1, line %2: %3").arg(name_).arg(Line()).arg(why);
            return false;
        }
        return true;
    }

    QString Attribute(QLatin1StringView name) const {
        return xml_.attributes().value(name).toString();
    }

    // The version number ending the root element's namespace (0 when there is none).
    int Schema() const {
        const QStringView ns = xml_.namespaceUri();
        const qsizetype slash = ns.lastIndexOf(u'/');
        bool ok = false;
        const int n = ns.mid(slash + 1).toInt(&ok);
        return ok ? n : 0;
    }

  private:
    QXmlStreamReader xml_;
    QString name_;
    bool dtd_ = false;
};

using Token = QXmlStreamReader::TokenType;

}  // namespace

bool ReadKnxProjectInformation(QIODevice* part, const QString& partName, KnxProjectInformation* out,
                               QString* error) {
    PartReader r(part, partName);
    bool root = true;
    for (Token t = r.Next(); t != Token::Invalid; t = r.Next()) {
        if (t != Token::StartElement)
            continue;
        if (root) {
            out->schema = r.Schema();
            root = false;
        }
        if (r.xml().name() == u"ProjectInformation") {
            out->name = r.Attribute(QLatin1StringView("Name"));
            out->addressStyle = r.Attribute(QLatin1StringView("GroupAddressStyle"));
            return true;  // all that is needed of the part
        }
    }
    return r.Finished(error);
}

bool ReadKnxInstallation(QIODevice* part, const QString& partName, const QString& wanted,
                         KnxInstallation* out, QStringList* names, bool* found, int* schema,
                         QString* error) {
    PartReader r(part, partName);
    QXmlStreamReader& xml = r.xml();
    *found = false;
    bool root = true;
    int depth = 0;               // inside the chosen installation: its element depth
    int installationDepth = -1;  // -1: not inside it
    QString program;             // the device being read
    bool inObject = false;       // inside a ComObjectInstanceRef
    QString function;            // the function being read
    bool inFunction = false;
    for (Token t = r.Next(); t != Token::Invalid; t = r.Next()) {
        if (t == Token::EndElement) {
            --depth;
            const QStringView name = xml.name();
            if (name == u"ComObjectInstanceRef")
                inObject = false;
            else if (name == u"Function")
                inFunction = false;
            else if (name == u"Installation" && depth == installationDepth)
                installationDepth = -1;
            continue;
        }
        if (t != Token::StartElement)
            continue;
        ++depth;
        if (root) {
            *schema = r.Schema();
            root = false;
        }
        const QStringView name = xml.name();
        if (installationDepth < 0) {
            if (name != u"Installation")
                continue;
            const QString installation = r.Attribute(QLatin1StringView("Name"));
            names->append(installation);
            if (*found || (!wanted.isNull() && installation != wanted)) {
                xml.skipCurrentElement();
                --depth;
                continue;
            }
            *found = true;
            out->name = installation;
            installationDepth = depth - 1;
            continue;
        }
        if (name == u"GroupAddress") {
            KnxGroupAddress a;
            a.line = r.Line();
            a.id = r.Attribute(QLatin1StringView("Id"));
            const QString address = r.Attribute(QLatin1StringView("Address"));
            bool ok = false;
            const uint value = address.toUInt(&ok);
            if (!ok || value > 65535) {
                *error = QStringLiteral(
                             "%1, line %2: the group address \"%3\" is not a number "
                             "from 0 to 65535")
                             .arg(partName)
                             .arg(a.line)
                             .arg(address);
                return false;
            }
            a.address = static_cast<std::int32_t>(value);
            a.name = r.Attribute(QLatin1StringView("Name"));
            a.type = r.Attribute(QLatin1StringView("DatapointType")).trimmed();
            out->addresses.push_back(std::move(a));
        } else if (name == u"DeviceInstance") {
            program = r.Attribute(QLatin1StringView("Hardware2ProgramRefId"));
        } else if (name == u"ComObjectInstanceRef") {
            KnxObjectLink link;
            link.program = program;
            link.refId = r.Attribute(QLatin1StringView("RefId"));
            link.type = r.Attribute(QLatin1StringView("DatapointType")).trimmed();
            link.addressIds =
                r.Attribute(QLatin1StringView("Links")).split(u' ', Qt::SkipEmptyParts);
            out->links.push_back(std::move(link));
            inObject = true;
        } else if (inObject && (name == u"Send" || name == u"Receive")) {
            const QString id = r.Attribute(QLatin1StringView("GroupAddressRefId"));
            if (!id.isEmpty())
                out->links.back().addressIds.append(id);
        } else if (name == u"Function") {
            function = r.Attribute(QLatin1StringView("Name"));
            inFunction = true;
        } else if (inFunction && name == u"GroupAddressRef") {
            out->functionRefs.push_back({function, r.Attribute(QLatin1StringView("RefId")),
                                         r.Attribute(QLatin1StringView("Role"))});
        }
    }
    return r.Finished(error);
}

bool ReadKnxHardwarePrograms(QIODevice* part, const QString& partName, const QSet<QString>& wanted,
                             QHash<QString, QString>* programOf, QString* error) {
    PartReader r(part, partName);
    QString current;  // the wanted Hardware2Program being read
    for (Token t = r.Next(); t != Token::Invalid; t = r.Next()) {
        if (t != Token::StartElement)
            continue;
        const QStringView name = r.xml().name();
        if (name == u"Hardware2Program") {
            current = r.Attribute(QLatin1StringView("Id"));
            if (!wanted.contains(current))
                current.clear();
        } else if (name == u"ApplicationProgramRef" && !current.isEmpty()) {
            programOf->insert(current, r.Attribute(QLatin1StringView("RefId")));
            current.clear();
        }
    }
    return r.Finished(error);
}

bool ReadKnxApplicationProgram(QIODevice* part, const QString& partName, KnxProgramTypes* out,
                               QString* error) {
    PartReader r(part, partName);
    for (Token t = r.Next(); t != Token::Invalid; t = r.Next()) {
        const QStringView name = r.xml().name();
        if (t == Token::EndElement && name == u"ComObjectRefs")
            return true;  // the references follow the objects; the rest holds no types
        if (t != Token::StartElement)
            continue;
        if (name == u"ComObject") {
            out->objects.insert(r.Attribute(QLatin1StringView("Id")),
                                r.Attribute(QLatin1StringView("DatapointType")).trimmed());
        } else if (name == u"ComObjectRef") {
            out->references.insert(r.Attribute(QLatin1StringView("Id")),
                                   {r.Attribute(QLatin1StringView("RefId")),
                                    r.Attribute(QLatin1StringView("DatapointType")).trimmed()});
        }
    }
    return r.Finished(error);
}

}  // namespace config
