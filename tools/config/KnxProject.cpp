#include "tools/config/KnxProject.h"

#include <QRegularExpression>
#include <functional>
#include <memory>
#include <optional>

#include "tools/config/KnxProjectPassword.h"
#include "tools/config/KnxProjectXml.h"

namespace config {

namespace {

// Where the project data lies: a folder of the file's archive, or an inner archive.
struct ProjectData {
    std::unique_ptr<KnxArchive> outer;
    std::unique_ptr<KnxArchive> inner;
    KnxArchive* archive = nullptr;
    QString prefix;  // of the parts' names in `archive`
};

bool OpenProjectData(const QString& path, KnxBudget* budget, ProjectData* data, QString* error) {
    QString why;
    data->outer = KnxArchive::OpenFile(path, budget, &why);
    if (!data->outer) {
        *error = QStringLiteral("not a KNX project file: %1").arg(why);
        return false;
    }
    static const QRegularExpression kFolder(QStringLiteral("^(P-[0-9A-Fa-f]+)/0\\.xml$"));
    static const QRegularExpression kInner(QStringLiteral("^P-[0-9A-Fa-f]+\\.zip$"));
    QString innerName;
    for (const QString& name : data->outer->Names()) {
        const QRegularExpressionMatch folder = kFolder.match(name);
        if (folder.hasMatch()) {
            data->archive = data->outer.get();
            data->prefix = folder.captured(1) + u'/';
            return true;
        }
        if (innerName.isEmpty() && kInner.match(name).hasMatch())
            innerName = name;
    }
    if (innerName.isEmpty()) {
        *error = QStringLiteral(
            "not a KNX project file: the archive holds no project (no P-XXXX/0.xml nor "
            "P-XXXX.zip)");
        return false;
    }
    QByteArray bytes;
    KnxFault fault = KnxFault::None;
    if (!data->outer->ReadAll(innerName, {}, &bytes, &fault, &why)) {
        *error = why;
        return false;
    }
    data->inner = KnxArchive::OpenBytes(std::move(bytes), budget, &why);
    if (!data->inner) {
        *error = QStringLiteral("%1: %2").arg(innerName, why);
        return false;
    }
    if (!data->inner->Has(QStringLiteral("0.xml"))) {
        *error = QStringLiteral("%1 holds no installation data (0.xml)").arg(innerName);
        return false;
    }
    data->archive = data->inner.get();
    return true;
}

// Reads one part with `parse`; the part's own fault (a wrong password, the bounds, broken
// data) is the reason when there is one, the XML's otherwise.
bool ReadPart(KnxArchive* archive, const QString& name, const QByteArray& password,
              const std::function<bool(QIODevice*, QString*)>& parse, QString* error) {
    KnxFault fault = KnxFault::None;
    QString why;
    std::unique_ptr<KnxPart> part = archive->Open(name, password, &fault, &why);
    if (!part) {
        *error = why;
        return false;
    }
    const bool ok = parse(part.get(), &why);
    if (part->fault() != KnxFault::None) {
        *error = part->faultText();
        return false;
    }
    if (!ok)
        *error = why;
    return ok;
}

QString ShortId(const QString& id) {
    return id.mid(id.lastIndexOf(u'_') + 1);
}

QString FirstType(const QString& types) {
    static const QRegularExpression kSeparators(QStringLiteral("[\\s,]+"));
    const QStringList list = types.split(kSeparators, Qt::SkipEmptyParts);
    return list.isEmpty() ? QString() : list.front();
}

bool IsStateRole(const QString& role) {
    return role.startsWith(QLatin1StringView("Info"), Qt::CaseInsensitive) ||
           role.contains(QLatin1StringView("State"), Qt::CaseInsensitive) ||
           role.contains(QLatin1StringView("Status"), Qt::CaseInsensitive);
}

QString ToolName(int schema) {
    if (schema == 0)
        return QStringLiteral("KNX project");
    if (schema <= 11)
        return QStringLiteral("ETS4 project");
    if (schema <= 20)
        return QStringLiteral("ETS5 project");
    return QStringLiteral("ETS6 project");
}

QString StyleName(const QString& style) {
    if (style == u"ThreeLevel")
        return QStringLiteral("three-level addresses");
    if (style == u"TwoLevel")
        return QStringLiteral("two-level addresses");
    if (style == u"Free")
        return QStringLiteral("free addresses");
    return style.isEmpty() ? QString() : QStringLiteral("%1 addresses").arg(style);
}

// The device name of each function (by Id): its own name, unless other functions share it
// (a "Ceiling light" in every room): then the name with its room, "Ceiling light (Kitchen)",
// and a number after that where the room does not tell them apart either.
QHash<QString, QString> FunctionNames(const std::vector<KnxFunctionRef>& refs) {
    std::vector<const KnxFunctionRef*> functions;  // one ref per function, in document order
    QSet<QString> seen;
    QHash<QString, int> sharing;  // name -> how many functions have it
    for (const KnxFunctionRef& ref : refs) {
        if (ref.functionId.isEmpty() || seen.contains(ref.functionId))
            continue;
        seen.insert(ref.functionId);
        functions.push_back(&ref);
        ++sharing[ref.function];
    }
    QHash<QString, QString> names;
    QHash<QString, int> qualifiedSharing;
    for (const KnxFunctionRef* f : functions) {
        QString name = f->function;
        if (sharing.value(f->function) > 1 && !f->space.isEmpty())
            name += QStringLiteral(" (%1)").arg(f->space);
        names.insert(f->functionId, name);
        if (sharing.value(f->function) > 1)
            ++qualifiedSharing[name];
    }
    QHash<QString, int> numbered;
    for (const KnxFunctionRef* f : functions) {
        QString& name = names[f->functionId];
        if (qualifiedSharing.value(name) > 1)
            name += QStringLiteral(" %1").arg(++numbered[name]);
    }
    return names;
}

// The index of the address an Id names, full or short (ETS6 links name the short one). The
// short index is made only when a short Id is asked for, so ETS4/5 projects never build it.
class AddressIndex {
  public:
    explicit AddressIndex(const std::vector<KnxGroupAddress>& addresses) : addresses_(addresses) {
        full_.reserve(static_cast<qsizetype>(addresses.size()));
        for (std::size_t i = 0; i < addresses.size(); ++i)
            full_.insert(addresses[i].id, i);
    }
    std::optional<std::size_t> Find(const QString& id) {
        if (const auto it = full_.constFind(id); it != full_.constEnd())
            return *it;
        if (id.contains(u'_'))
            return std::nullopt;
        if (short_.isEmpty()) {
            short_.reserve(static_cast<qsizetype>(addresses_.size()));
            for (std::size_t i = 0; i < addresses_.size(); ++i)
                short_.insert(ShortId(addresses_[i].id), i);
        }
        if (const auto it = short_.constFind(id); it != short_.constEnd())
            return *it;
        return std::nullopt;
    }

  private:
    const std::vector<KnxGroupAddress>& addresses_;
    QHash<QString, std::size_t> full_;
    QHash<QString, std::size_t> short_;
};

// The Id, in the application program, of the reference an object instance names. A RefId
// is short (O-1_R-2, relative to the program) or long (M-0083_A-..._O-1_R-2). An object of a
// module instance names its module definition's reference through the module and the
// instance (MD-1_M-1_MI-2_O-2-0_R-0): every instance of a module shares the definition's
// reference (M-0083_A-..._MD-1_O-2-0_R-0), so each module-and-instance pair (M-n_MI-m) is
// left out.
QString ReferenceId(const QString& application, const QString& refId) {
    QString id = refId;
    if (refId.contains(QLatin1StringView("_MI-"))) {
        const QStringList segments = refId.split(u'_');
        QStringList kept;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            if (i + 1 < segments.size() && segments[i].startsWith(QLatin1StringView("M-")) &&
                segments[i + 1].startsWith(QLatin1StringView("MI-"))) {
                ++i;
                continue;
            }
            kept.append(segments[i]);
        }
        id = kept.join(u'_');
    }
    return id.startsWith(QLatin1StringView("M-")) ? id : application + u'_' + id;
}

// The application programs' types for the links of addresses without a type of their own.
class ProgramTypes {
  public:
    ProgramTypes(KnxArchive* outer) : outer_(outer) {}

    bool Load(const QSet<QString>& programs, QString* error) {
        QHash<QString, QSet<QString>> byManufacturer;
        for (const QString& program : programs)
            byManufacturer[program.section(u'_', 0, 0)].insert(program);
        for (auto it = byManufacturer.cbegin(); it != byManufacturer.cend(); ++it) {
            const QString hardware = it.key() + QStringLiteral("/Hardware.xml");
            if (outer_->Has(hardware) && !ReadPart(
                                             outer_, hardware, {},
                                             [&](QIODevice* part, QString* why) {
                                                 return ReadKnxHardwarePrograms(
                                                     part, hardware, it.value(), &programOf_, why);
                                             },
                                             error))
                return false;
        }
        for (const QString& program : programs) {
            // Without Hardware.xml the application's Id follows from the reference's:
            // M-0083_H-..._HP-0001-11-ABCD belongs to M-0083_A-0001-11-ABCD.
            if (!programOf_.contains(program) && program.contains(QLatin1StringView("_HP-")))
                programOf_.insert(program, program.section(u'_', 0, 0) + QStringLiteral("_A-") +
                                               program.section(QStringLiteral("_HP-"), 1));
            const QString application = programOf_.value(program);
            if (application.isEmpty() || types_.contains(application))
                continue;
            const QString part =
                application.section(u'_', 0, 0) + u'/' + application + QStringLiteral(".xml");
            KnxProgramTypes& types = types_[application];
            if (outer_->Has(part) && !ReadPart(
                                         outer_, part, {},
                                         [&](QIODevice* stream, QString* why) {
                                             return ReadKnxApplicationProgram(stream, part, &types,
                                                                              why);
                                         },
                                         error))
                return false;
        }
        return true;
    }

    // The type the object's reference, else the object, has in the device's program.
    QString TypeOf(const KnxObjectLink& link) const {
        const QString application = programOf_.value(link.program);
        const auto types = types_.constFind(application);
        if (application.isEmpty() || types == types_.constEnd())
            return {};
        const auto ref = types->references.constFind(ReferenceId(application, link.refId));
        if (ref == types->references.constEnd())
            return {};
        if (!ref->second.isEmpty())
            return ref->second;
        return types->objects.value(ref->first);
    }

  private:
    KnxArchive* outer_;
    QHash<QString, QString> programOf_;  // Hardware2Program Id -> ApplicationProgram Id
    QHash<QString, KnxProgramTypes> types_;
};

}  // namespace

bool LooksLikeKnxProject(const QByteArray& firstBytes) {
    return firstBytes.startsWith("PK\x03\x04");
}

bool KnxProjectIsProtected(const QString& path, bool* isProtected, ExportProblem* problem) {
    KnxBudget budget;
    ProjectData data;
    QString error;
    if (!OpenProjectData(path, &budget, &data, &error)) {
        *problem = {0, error};
        return false;
    }
    *isProtected = data.archive->IsEncrypted(data.prefix + QStringLiteral("0.xml"));
    return true;
}

bool ReadKnxProject(const QString& path, const KnxProjectOptions& options, GroupAddressExport* out,
                    ExportProblem* problem) {
    out->rows.clear();
    out->hasChannels = false;
    KnxBudget budget = options.budget;
    ProjectData data;
    QString error;
    const auto fail = [&](const QString& reason) {
        *problem = {0, reason};
        return false;
    };
    if (!OpenProjectData(path, &budget, &data, &error))
        return fail(error);

    // The key for AES is derived once, and only when a part needs it.
    std::optional<QByteArray> aesPassword;
    const auto passwordFor = [&](const QString& name) -> QByteArray {
        if (options.password.isEmpty() || !data.archive->IsEncrypted(name))
            return {};
        if (!data.archive->IsAes(name))
            return ZipCryptoProjectPassword(options.password);
        if (!aesPassword)
            aesPassword = AesProjectPassword(options.password);
        return *aesPassword;
    };

    KnxProjectInformation information;
    const QString projectPart = data.prefix + QStringLiteral("project.xml");
    if (data.archive->Has(projectPart) && !ReadPart(
                                              data.archive, projectPart, passwordFor(projectPart),
                                              [&](QIODevice* part, QString* why) {
                                                  return ReadKnxProjectInformation(
                                                      part, projectPart, &information, why);
                                              },
                                              &error))
        return fail(error);

    const QString installationPart = data.prefix + QStringLiteral("0.xml");
    KnxInstallation installation;
    QStringList names;
    bool found = false;
    int schema = 0;
    if (!ReadPart(
            data.archive, installationPart, passwordFor(installationPart),
            [&](QIODevice* part, QString* why) {
                return ReadKnxInstallation(part, installationPart, options.installation,
                                           &installation, &names, &found, &schema, why);
            },
            &error))
        return fail(error);
    if (!found) {
        if (names.isEmpty())
            return fail(QStringLiteral("%1 holds no installation").arg(installationPart));
        QStringList quoted;
        for (const QString& name : names)
            quoted.append(u'"' + name + u'"');
        return fail(
            QStringLiteral("the project has no installation named \"%1\"; it has %2")
                .arg(options.installation.value_or(QString()), quoted.join(QStringLiteral(", "))));
    }

    // The links of each address without a type of its own, in document order.
    AddressIndex index(installation.addresses);
    std::vector<std::vector<std::size_t>> linksOf(installation.addresses.size());
    QSet<QString> programs;
    for (std::size_t l = 0; l < installation.links.size(); ++l) {
        const KnxObjectLink& link = installation.links[l];
        for (const QString& id : link.addressIds) {
            const std::optional<std::size_t> a = index.Find(id);
            if (!a || !installation.addresses[*a].type.isEmpty())
                continue;
            linksOf[*a].push_back(l);
            if (link.type.isEmpty() && !link.program.isEmpty())
                programs.insert(link.program);
        }
    }
    ProgramTypes programTypes(data.outer.get());
    if (!programs.isEmpty() && !programTypes.Load(programs, &error))
        return fail(error);

    QHash<std::size_t, const KnxFunctionRef*> functionOf;
    for (const KnxFunctionRef& ref : installation.functionRefs) {
        const std::optional<std::size_t> a = index.Find(ref.addressId);
        if (a && !functionOf.contains(*a))
            functionOf.insert(*a, &ref);
    }
    const QHash<QString, QString> functionNames = FunctionNames(installation.functionRefs);

    out->rows.reserve(installation.addresses.size());
    for (std::size_t i = 0; i < installation.addresses.size(); ++i) {
        const KnxGroupAddress& a = installation.addresses[i];
        ExportRow row;
        row.line = a.line;
        row.name = a.name;
        row.address = a.address;
        row.typeText = a.type;
        for (std::size_t l : linksOf[i]) {
            if (!row.typeText.isEmpty())
                break;
            const KnxObjectLink& link = installation.links[l];
            row.typeText = FirstType(link.type.isEmpty() ? programTypes.TypeOf(link) : link.type);
        }
        if (const KnxFunctionRef* ref = functionOf.value(i)) {
            row.function = functionNames.value(ref->functionId, ref->function);
            row.functionId = ref->functionId;
            row.stateRole = IsStateRole(ref->role);
        }
        out->rows.push_back(std::move(row));
    }

    QStringList format{ToolName(schema != 0 ? schema : information.schema)};
    if (!information.name.isEmpty())
        format.front() += QStringLiteral(" \"%1\"").arg(information.name);
    if (const QString style = StyleName(information.addressStyle); !style.isEmpty())
        format.append(style);
    if (names.size() > 1 || !installation.name.isEmpty())
        format.append(QStringLiteral("installation \"%1\"").arg(installation.name));
    out->format = format.join(QStringLiteral(", "));
    out->encoding = QStringLiteral("UTF-8");
    return true;
}

}  // namespace config
