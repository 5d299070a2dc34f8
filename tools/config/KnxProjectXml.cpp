#include "tools/config/KnxProjectXml.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <cstring>

namespace config {

namespace {

// The reader of one part: tokens with a document type declaration refused, errors naming
// the part and the line.
class PartReader {
  public:
    // `fragment`: the stream starts inside the part, so its line numbers are not the part's.
    PartReader(QIODevice* part, const QString& name, bool fragment = false)
        : xml_(part), name_(name), fragment_(fragment) {
        // The parts use one default namespace and no prefixes: names are compared as
        // written, which spares the reader a lookup per element and attribute.
        xml_.setNamespaceProcessing(false);
    }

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
    QString Where() const {
        return fragment_ ? QStringLiteral("%1, in its group objects").arg(name_)
                         : QStringLiteral("%1, line %2").arg(name_).arg(Line());
    }

    // Whether the part ended well; otherwise the reason.
    bool Finished(QString* error) const {
        if (dtd_) {
            *error = QStringLiteral(
                         "%1: it has a document type declaration (DTD), which a project part "
                         "never has")
                         .arg(Where());
            return false;
        }
        if (xml_.hasError()) {
            QString why = xml_.errorString();
            if (why.endsWith(u'.'))
                why.chop(1);
            *error = QStringLiteral("%1: %2").arg(Where(), why);
            return false;
        }
        return true;
    }

    QString Attribute(QLatin1StringView name) const {
        return xml_.attributes().value(name).toString();
    }

    // The version number ending the root element's namespace (0 when there is none).
    int Schema() const {
        const QStringView ns = xml_.attributes().value(QLatin1StringView("xmlns"));
        const qsizetype slash = ns.lastIndexOf(u'/');
        bool ok = false;
        const int n = ns.mid(slash + 1).toInt(&ok);
        return ok ? n : 0;
    }

  private:
    QXmlStreamReader xml_;
    QString name_;
    bool fragment_;
    bool dtd_ = false;
};

// Bytes held, then the rest of a stream.
class PrefixedStream : public QIODevice {
  public:
    PrefixedStream(QByteArray first, QIODevice* rest) : first_(std::move(first)), rest_(rest) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool atEnd() const override {
        return at_ == first_.size() && rest_->atEnd() && QIODevice::atEnd();
    }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (at_ < first_.size()) {
            const qint64 n = std::min(maxSize, first_.size() - at_);
            std::memcpy(data, first_.constData() + at_, static_cast<std::size_t>(n));
            at_ += n;
            return n;
        }
        return rest_->read(data, maxSize);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QByteArray first_;
    qsizetype at_ = 0;
    QIODevice* rest_;
};

// Reads from `part` into `bytes` until it holds at least `size` bytes or the part ends;
// false when reading fails.
bool Fill(QIODevice* part, QByteArray* bytes, qsizetype size) {
    char chunk[64 * 1024];
    while (bytes->size() < size) {
        const qint64 n = part->read(chunk, sizeof chunk);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes->append(chunk, n);
    }
    return true;
}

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

bool ReadKnxInstallation(QIODevice* part, const QString& partName,
                         const std::optional<QString>& wanted, KnxInstallation* out,
                         QStringList* names, bool* found, int* schema, QString* error) {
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
            if (*found || (wanted && installation != *wanted)) {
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
    // Most of a program (code, parameters) comes before its group objects and holds no type:
    // after the prolog has been read as XML (so that a DTD fails as in every part), the bytes
    // up to the object table are only searched, not parsed, and parsing starts there, inside
    // a root element of its own. Without a DTD the skipped part cannot define anything the
    // rest would use.
    constexpr qsizetype kChunk = 256 * 1024;
    QByteArray bytes;
    if (!Fill(part, &bytes, kChunk)) {
        *error = QStringLiteral("%1 cannot be read").arg(partName);
        return false;
    }
    {
        // Fed in small pieces, so that only the prolog is decoded.
        QXmlStreamReader prolog;
        qsizetype fed = 0;
        for (bool root = false; !root;) {
            const QXmlStreamReader::TokenType token = prolog.readNext();
            if (token == QXmlStreamReader::StartElement) {
                root = true;
            } else if (token == QXmlStreamReader::DTD) {
                *error = QStringLiteral(
                             "%1, line %2: it has a document type declaration "
                             "(DTD), which a project part never has")
                             .arg(partName)
                             .arg(prolog.lineNumber());
                return false;
            } else if (prolog.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                if (fed >= bytes.size())
                    break;  // a prolog beyond the first block: the objects' parse decides
                prolog.addData(bytes.mid(fed, 4096));
                fed += 4096;
            } else if (prolog.hasError()) {
                QString why = prolog.errorString();
                if (why.endsWith(u'.'))
                    why.chop(1);
                *error = QStringLiteral("%1, line %2: %3")
                             .arg(partName)
                             .arg(prolog.lineNumber())
                             .arg(why);
                return false;
            }
        }
    }
    static const QByteArrayView kTable("<ComObjectTable");
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = QByteArrayView(bytes).indexOf(kTable, from);
        if (at >= 0) {
            bytes.remove(0, at);
            break;
        }
        // Keep the tail that may hold the start of the marker.
        const qsizetype keep = std::min<qsizetype>(bytes.size(), kTable.size() - 1);
        bytes.remove(0, bytes.size() - keep);
        from = 0;
        const qsizetype before = bytes.size();
        if (!Fill(part, &bytes, before + kChunk)) {
            *error = QStringLiteral("%1 cannot be read").arg(partName);
            return false;
        }
        if (bytes.size() == before)
            return true;  // a program without group objects
    }
    PrefixedStream stream("<Objects>" + bytes, part);
    bytes.clear();
    PartReader r(&stream, partName, true);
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
