#include "tools/config/KnxProjectXml.h"

#include <expat.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace config {

namespace {

// The attributes of a start tag as expat gives them: name, value, ..., null; UTF-8.
class Attributes {
  public:
    explicit Attributes(const XML_Char** list) : list_(list) {}
    const char* Find(const char* name) const {
        for (const XML_Char** a = list_; *a; a += 2) {
            if (std::strcmp(*a, name) == 0)
                return a[1];
        }
        return nullptr;
    }
    // Only the attributes kept become QStrings.
    QString Text(const char* name) const {
        const char* value = Find(name);
        return value ? QString::fromUtf8(value) : QString();
    }

  private:
    const XML_Char** list_;
};

// The parse of one part (expat, no namespace processing: the parts use one default namespace
// and no prefixes, so names are compared as written). Elements go to the callbacks; a
// document type declaration stops the parse where it begins, before anything in it is read.
// Errors name the part and the line.
class PartParser {
  public:
    using Start = std::function<void(std::string_view name, const Attributes& attributes)>;
    using End = std::function<void(std::string_view name)>;

    // `fragment`: the bytes start inside the part, so their line numbers are not the part's.
    PartParser(const QString& name, Start start, End end = {}, bool fragment = false)
        : parser_(XML_ParserCreate(nullptr)),
          name_(name),
          fragment_(fragment),
          start_(std::move(start)),
          end_(std::move(end)) {
        XML_SetUserData(parser_, this);
        XML_SetStartElementHandler(parser_, [](void* self, const XML_Char* n, const XML_Char** a) {
            auto* p = static_cast<PartParser*>(self);
            p->start_(std::string_view(n), Attributes(a));
        });
        if (end_) {
            XML_SetEndElementHandler(parser_, [](void* self, const XML_Char* n) {
                static_cast<PartParser*>(self)->end_(std::string_view(n));
            });
        }
        XML_SetStartDoctypeDeclHandler(
            parser_, [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
                auto* p = static_cast<PartParser*>(self);
                p->dtdLine_ = static_cast<int>(XML_GetCurrentLineNumber(p->parser_));
                XML_StopParser(p->parser_, XML_FALSE);
            });
    }
    ~PartParser() { XML_ParserFree(parser_); }
    PartParser(const PartParser&) = delete;
    PartParser& operator=(const PartParser&) = delete;

    // Ends the parse from a callback: all that is needed has been read.
    void Stop() {
        stopped_ = true;
        stopIndex_ = XML_GetCurrentByteIndex(parser_);
        XML_StopParser(parser_, XML_FALSE);
    }

    // Feeds bytes; false once the parse has ended (stopped, failed or a DTD).
    bool Feed(const char* data, qsizetype size, bool last) {
        if (ended_)
            return false;
        while (size > 0 || last) {
            const int n = static_cast<int>(std::min<qsizetype>(size, 1 << 20));
            const bool final = last && n == size;
            if (XML_Parse(parser_, data, n, final) != XML_STATUS_OK) {
                ended_ = true;
                return false;
            }
            data += n;
            size -= n;
            if (final) {
                ended_ = true;
                return false;
            }
        }
        return true;
    }

    // Feeds the rest of the stream in blocks; false when reading it fails.
    bool FeedStream(QIODevice* part) {
        char block[64 * 1024];
        for (;;) {
            const qint64 n = part->read(block, sizeof block);
            if (n < 0) {
                readFailed_ = true;
                return false;
            }
            if (!Feed(block, n, n == 0))
                return true;
        }
    }

    int Line() const { return static_cast<int>(XML_GetCurrentLineNumber(parser_)); }
    bool Stopped() const { return stopped_; }
    // Where, in all the bytes fed, the element the parse was stopped at begins.
    qint64 StopIndex() const { return stopIndex_; }
    // Whether what was fed is wrong already (a DTD, broken XML), not merely unfinished.
    bool Failed() const {
        return dtdLine_ > 0 || (!stopped_ && XML_GetErrorCode(parser_) != XML_ERROR_NONE);
    }

    // Whether the part ended well (or was stopped on purpose); otherwise the reason.
    bool Finished(QString* error) const {
        if (dtdLine_ > 0) {
            *error = QStringLiteral(
                         "%1: it has a document type declaration (DTD), which a project part "
                         "never has")
                         .arg(Where(dtdLine_));
            return false;
        }
        if (stopped_)
            return true;
        if (readFailed_) {
            *error = QStringLiteral("%1 cannot be read").arg(name_);
            return false;
        }
        if (XML_GetErrorCode(parser_) != XML_ERROR_NONE) {
            *error = QStringLiteral("%1: %2").arg(
                Where(Line()), QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser_))));
            return false;
        }
        if (!ended_) {
            *error = QStringLiteral("%1: the part ends early").arg(Where(Line()));
            return false;
        }
        return true;
    }

  private:
    QString Where(int line) const {
        return fragment_ ? QStringLiteral("%1, in its group objects").arg(name_)
                         : QStringLiteral("%1, line %2").arg(name_).arg(line);
    }

    XML_Parser parser_;
    QString name_;
    bool fragment_;
    Start start_;
    End end_;
    int dtdLine_ = 0;
    bool stopped_ = false;
    qint64 stopIndex_ = 0;
    bool ended_ = false;
    bool readFailed_ = false;
};

// The version number ending the root element's namespace (0 when there is none).
int Schema(const Attributes& attributes) {
    const char* ns = attributes.Find("xmlns");
    if (!ns)
        return 0;
    const QByteArray text(ns);
    bool ok = false;
    const int n = text.mid(text.lastIndexOf('/') + 1).toInt(&ok);
    return ok ? n : 0;
}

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

constexpr qsizetype kSearchBlock = 256 * 1024;
constexpr int kNotFound = -1;
constexpr int kSearchFailed = -2;

// Searches the part, from the start of `bytes` on, for the first of `markers` to occur: then
// `bytes` begins with it and its index is returned. kNotFound when the part ends first,
// kSearchFailed when reading it fails. Only a marker's length is kept of the bytes searched.
int SearchFor(QIODevice* part, QByteArray* bytes, std::initializer_list<QByteArrayView> markers) {
    qsizetype longest = 0;
    for (QByteArrayView marker : markers)
        longest = std::max(longest, marker.size());
    for (;;) {
        // glibc's memmem, several times faster than QByteArrayView::indexOf here; each marker
        // after one found is searched only before it.
        qsizetype first = -1;
        int which = kNotFound;
        int index = 0;
        for (QByteArrayView marker : markers) {
            const qsizetype span =
                first < 0 ? bytes->size() : std::min(bytes->size(), first + marker.size() - 1);
            const void* at = memmem(bytes->constData(), static_cast<std::size_t>(span),
                                    marker.data(), static_cast<std::size_t>(marker.size()));
            if (at) {
                first = static_cast<const char*>(at) - bytes->constData();
                which = index;
            }
            ++index;
        }
        if (which != kNotFound) {
            bytes->remove(0, first);
            return which;
        }
        // Keep the tail that may hold the start of a marker.
        const qsizetype keep = std::min<qsizetype>(bytes->size(), longest - 1);
        bytes->remove(0, bytes->size() - keep);
        const qsizetype before = bytes->size();
        if (!Fill(part, bytes, before + kSearchBlock))
            return kSearchFailed;
        if (bytes->size() == before)
            return kNotFound;
    }
}

// Parses the part from the start of `bytes` on, inside a root element of its own, until the
// parse ends (stopped by a callback, failed, or at the end of the part). When stopped,
// `bytes` is left holding the part from the element the parse stopped at on. False when
// reading the part fails.
bool ParseFragment(QIODevice* part, QByteArray* bytes, PartParser* parser) {
    static const char kRoot[] = "<Objects>";
    qint64 fed = sizeof kRoot - 1;  // what the parser had before `bytes`
    if (parser->Feed(kRoot, fed, false)) {
        for (;;) {
            if (!parser->Feed(bytes->constData(), bytes->size(), false))
                break;
            fed += bytes->size();
            bytes->resize(64 * 1024);
            const qint64 n = part->read(bytes->data(), bytes->size());
            if (n < 0)
                return false;
            bytes->resize(n);
            if (n == 0) {
                parser->Feed(nullptr, 0, true);
                break;
            }
        }
    }
    if (parser->Stopped())
        bytes->remove(0, std::clamp<qint64>(parser->StopIndex() - fed, 0, bytes->size()));
    return true;
}

}  // namespace

bool ReadKnxProjectInformation(QIODevice* part, const QString& partName, KnxProjectInformation* out,
                               QString* error) {
    bool root = true;
    PartParser* self = nullptr;
    PartParser parser(partName, [&](std::string_view name, const Attributes& a) {
        if (root) {
            out->schema = Schema(a);
            root = false;
        }
        if (name == "ProjectInformation") {
            out->name = a.Text("Name");
            out->addressStyle = a.Text("GroupAddressStyle");
            self->Stop();  // all that is needed of the part
        }
    });
    self = &parser;
    parser.FeedStream(part);
    return parser.Finished(error);
}

bool ReadKnxInstallation(QIODevice* part, const QString& partName,
                         const std::optional<QString>& wanted, KnxInstallation* out,
                         QStringList* names, bool* found, int* schema, QString* error) {
    *found = false;
    bool root = true;
    int depth = 0;               // of the element being read
    int installationDepth = -1;  // -1: not inside the chosen installation
    int skipDepth = -1;          // -1: not inside another installation
    QString program;             // the device being read
    bool inObject = false;       // inside a ComObjectInstanceRef
    QString function;            // the function being read
    QString functionId;
    bool inFunction = false;
    // The building parts and spaces enclosing the element being read: (depth, name).
    std::vector<std::pair<int, QString>> spaces;
    QString failure;  // an address that is no number
    PartParser* self = nullptr;
    const auto start = [&](std::string_view name, const Attributes& a) {
        ++depth;
        if (root) {
            *schema = Schema(a);
            root = false;
        }
        if (skipDepth >= 0)
            return;
        if (installationDepth < 0) {
            if (name != "Installation")
                return;
            const QString installation = a.Text("Name");
            names->append(installation);
            if (*found || (wanted && installation != *wanted)) {
                skipDepth = depth;
                return;
            }
            *found = true;
            out->name = installation;
            installationDepth = depth;
            return;
        }
        if (name == "GroupAddress") {
            KnxGroupAddress g;
            g.line = self->Line();
            g.id = a.Text("Id");
            const char* address = a.Find("Address");
            bool ok = false;
            const uint value = QByteArray(address ? address : "").toUInt(&ok);
            if (!ok || value > 65535) {
                failure = QStringLiteral(
                              "%1, line %2: the group address \"%3\" is not a number "
                              "from 0 to 65535")
                              .arg(partName)
                              .arg(g.line)
                              .arg(QString::fromUtf8(address ? address : ""));
                self->Stop();
                return;
            }
            g.address = static_cast<std::int32_t>(value);
            g.name = a.Text("Name");
            g.type = a.Text("DatapointType").trimmed();
            out->addresses.push_back(std::move(g));
        } else if (name == "DeviceInstance") {
            program = a.Text("Hardware2ProgramRefId");
        } else if (name == "ComObjectInstanceRef") {
            KnxObjectLink link;
            link.program = program;
            link.refId = a.Text("RefId");
            link.type = a.Text("DatapointType").trimmed();
            if (const char* links = a.Find("Links"))
                link.addressIds = QString::fromUtf8(links).split(u' ', Qt::SkipEmptyParts);
            out->links.push_back(std::move(link));
            inObject = true;
        } else if (inObject && (name == "Send" || name == "Receive")) {
            const char* id = a.Find("GroupAddressRefId");
            if (id && *id)
                out->links.back().addressIds.append(QString::fromUtf8(id));
        } else if (name == "BuildingPart" || name == "Space") {
            spaces.emplace_back(depth, a.Text("Name"));
        } else if (name == "Function") {
            function = a.Text("Name");
            functionId = a.Text("Id");
            inFunction = true;
        } else if (inFunction && name == "GroupAddressRef") {
            out->functionRefs.push_back({function, functionId,
                                         spaces.empty() ? QString() : spaces.back().second,
                                         a.Text("RefId"), a.Text("Role")});
        }
    };
    const auto end = [&](std::string_view name) {
        if (skipDepth == depth) {
            skipDepth = -1;
        } else if (skipDepth < 0 && installationDepth >= 0) {
            if (!spaces.empty() && spaces.back().first == depth &&
                (name == "BuildingPart" || name == "Space"))
                spaces.pop_back();
            if (name == "ComObjectInstanceRef")
                inObject = false;
            else if (name == "Function")
                inFunction = false;
            else if (depth == installationDepth)
                installationDepth = -1;
        }
        --depth;
    };
    PartParser parser(partName, start, end);
    self = &parser;
    parser.FeedStream(part);
    if (!failure.isEmpty()) {
        *error = failure;
        return false;
    }
    return parser.Finished(error);
}

bool ReadKnxHardwarePrograms(QIODevice* part, const QString& partName, const QSet<QString>& wanted,
                             QHash<QString, QString>* programOf, QString* error) {
    QString current;  // the wanted Hardware2Program being read
    PartParser parser(partName, [&](std::string_view name, const Attributes& a) {
        if (name == "Hardware2Program") {
            current = a.Text("Id");
            if (!wanted.contains(current))
                current.clear();
        } else if (name == "ApplicationProgramRef" && !current.isEmpty()) {
            programOf->insert(current, a.Text("RefId"));
            current.clear();
        }
    });
    parser.FeedStream(part);
    return parser.Finished(error);
}

bool ReadKnxApplicationProgram(QIODevice* part, const QString& partName, KnxProgramTypes* out,
                               QString* error) {
    // Most of a program (code, parameters) comes before its group objects and holds no type:
    // after the prolog has been parsed (so that a DTD fails as in every part), the bytes up
    // to the object table are only searched, not parsed, and parsing starts there, inside a
    // root element of its own. Without a DTD the skipped part cannot define anything the
    // rest would use. The objects of the program's modules lie in its module definitions,
    // after its own objects and before its dynamic part: the bytes between are searched too.
    QByteArray bytes;
    const auto readFailed = [&] {
        *error = QStringLiteral("%1 cannot be read").arg(partName);
        return false;
    };
    if (!Fill(part, &bytes, kSearchBlock))
        return readFailed();
    {
        // Fed in small pieces, so that only the prolog is parsed; a prolog beyond the first
        // block is left to the objects' parse. Exactly the first block, however many bytes
        // the stream's reads brought in: what is checked must not depend on how it was read.
        PartParser* self = nullptr;
        PartParser prolog(partName, [&](std::string_view, const Attributes&) { self->Stop(); });
        self = &prolog;
        const qsizetype checked = std::min(bytes.size(), kSearchBlock);
        for (qsizetype fed = 0; fed < checked; fed += 4096) {
            if (!prolog.Feed(bytes.constData() + fed, std::min<qsizetype>(4096, checked - fed),
                             false))
                break;
        }
        if (prolog.Failed()) {
            prolog.Finished(error);
            return false;
        }
    }
    // A program made of modules only may have no object table of its own.
    static const QByteArrayView kTable("<ComObjectTable");
    static const QByteArrayView kModules("<ModuleDefs");
    static const QByteArrayView kDynamic("<Dynamic");
    static const QByteArrayView kProgramEnd("</ApplicationProgram");
    int found = SearchFor(part, &bytes, {kTable, kModules});
    if (found == kSearchFailed)
        return readFailed();
    if (found == kNotFound)
        return true;  // a program without group objects

    bool inModules = false;
    PartParser* self = nullptr;
    const auto start = [&](std::string_view name, const Attributes& a) {
        if (name == "ComObject") {
            out->objects.insert(a.Text("Id"), a.Text("DatapointType").trimmed());
        } else if (name == "ComObjectRef") {
            out->references.insert(a.Text("Id"),
                                   {a.Text("RefId"), a.Text("DatapointType").trimmed()});
        } else if (name == "ModuleDefs") {
            inModules = true;
        }
    };
    // The program's references follow its objects; each module definition has its own,
    // and the definitions end together.
    const auto end = [&](std::string_view name) {
        if ((name == "ComObjectRefs" && !inModules) || name == "ModuleDefs")
            self->Stop();
    };
    if (found == 0) {
        PartParser parser(partName, start, end, true);
        self = &parser;
        if (!ParseFragment(part, &bytes, &parser))
            return readFailed();
        if (!parser.Stopped())
            return parser.Finished(error);
        found = SearchFor(part, &bytes, {kModules, kDynamic, kProgramEnd});
        if (found == kSearchFailed)
            return readFailed();
        if (found != 0)
            return true;  // a program without modules
    }
    PartParser parser(partName, start, end, true);
    self = &parser;
    if (!ParseFragment(part, &bytes, &parser))
        return readFailed();
    return parser.Finished(error);
}

}  // namespace config
