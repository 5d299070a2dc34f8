// The per-user class registry, kept in an INI file (runtime/IniDocument.h) that is read whole
// and replaced whole and atomically (runtime/AtomicFile.h): a full disk or an unwritable
// folder makes registration fail and leaves the file byte for byte as it was.
//
// Layout (identifiers as keys are written without braces, values with them):
//   [ProgIds]
//   Varnell.clsOutputDriver={CLSID}
//   [Classes]
//   CLSID\ProgId=Varnell.clsOutputDriver
//   CLSID\Module=/absolute/path/Varnell.out.so
//   CLSID\LibId={LIBID}
//   [Libraries]
//   LIBID\Name=Varnell
//   LIBID\Module=/absolute/path/Varnell.out.so
//   LIBID\TypeDescription="typedesc 1\nlibrary ...\n...end\n"
#include "runtime/Registry.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <functional>

#include "runtime/AtomicFile.h"
#include "runtime/IniDocument.h"

namespace rt {

namespace {

const QString kProgIds = QStringLiteral("ProgIds/");
const QString kClasses = QStringLiteral("Classes/");
const QString kLibraries = QStringLiteral("Libraries/");

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "{ABC...}" without its braces: hex digits and hyphens stay plain in INI keys.
QString IdKey(const Guid& id) {
    const std::string text = id.ToString();
    return Q(std::string_view(text).substr(1, text.size() - 2));
}

QString ClassKey(const Guid& clsid, const char* field) {
    return kClasses + IdKey(clsid) + '/' + QLatin1String(field);
}

QString LibraryKey(const Guid& libid, const char* field) {
    return kLibraries + IdKey(libid) + '/' + QLatin1String(field);
}

QString Text(const IniDocument& registry, const QString& key) {
    return registry.Value(key).value_or(QString());
}

std::optional<Guid> ReadGuid(const IniDocument& registry, const QString& key) {
    return Guid::Parse(Text(registry, key).toStdString());
}

// The registry as it is on disk: empty when there is no file, nullopt with *why set when it
// cannot be read (then nothing is registered as far as lookups go).
std::optional<IniDocument> ReadRegistry(QString* why = nullptr) {
    QString reason;
    std::optional<QByteArray> bytes;
    if (!ReadWholeFile(Q(ClassRegistry::Location()), &bytes, why ? why : &reason))
        return std::nullopt;
    if (!bytes)
        return IniDocument();
    IniDocument::Problem problem;
    std::optional<IniDocument> registry = IniDocument::Parse(*bytes, &problem);
    if (!registry && why)
        *why = QStringLiteral("line %1 %2").arg(problem.line).arg(problem.reason);
    return registry;
}

std::optional<LibraryDesc> ReadLibrary(const IniDocument& registry, const Guid& libid) {
    const QString text = Text(registry, LibraryKey(libid, "TypeDescription"));
    std::optional<LibraryDesc> library = ParseTypeDescription(text.toStdString());
    if (!library || library->libid != libid)
        return std::nullopt;
    return library;
}

// Removes what `library` registered under `libid`, but only entries that still belong to it:
// a class id since taken over by another library, or a programmatic name now pointing at
// another class, stays.
void RemoveEntries(IniDocument& registry, const LibraryDesc& library, const Guid& libid) {
    for (const ClassDesc& cls : library.classes) {
        const std::optional<Guid> owner = ReadGuid(registry, ClassKey(cls.clsid, "LibId"));
        if (owner && *owner != libid)
            continue;
        const QString registeredProgId = Text(registry, ClassKey(cls.clsid, "ProgId"));
        for (const QString& progId : {Q(cls.progId), registeredProgId}) {
            if (progId.isEmpty())
                continue;
            if (ReadGuid(registry, kProgIds + progId) == cls.clsid)
                registry.Remove(kProgIds + progId);
        }
        registry.RemoveGroup(kClasses + IdKey(cls.clsid));
    }
}

// Applies edit to the registry file as it is now and writes the result atomically. A file
// that cannot be read is not overwritten: the user may still want what is in it.
HResult Update(const std::function<void(IniDocument&)>& edit, ErrorInfo* error) {
    const QString file = Q(ClassRegistry::Location());
    const auto change = [&](const std::optional<QByteArray>& current, QByteArray* next,
                            QString* why) {
        IniDocument registry;
        if (current) {
            IniDocument::Problem problem;
            std::optional<IniDocument> parsed = IniDocument::Parse(*current, &problem);
            if (!parsed) {
                *why = QStringLiteral("line %1 %2, so the file is left as it is")
                           .arg(problem.line)
                           .arg(problem.reason);
                return false;
            }
            registry = std::move(*parsed);
        }
        edit(registry);
        *next = registry.Serialize();
        return true;
    };
    QString why;
    if (ReplaceFileContents(file, change, &why))
        return kOk;
    if (error) {
        *error = StandardError(err::kPathFileAccess);
        error->description = QStringLiteral("Path/File access error: class registry '%1': %2")
                                 .arg(file, why)
                                 .toStdU16String();
    }
    return kRegistryWrite;
}

}  // namespace

std::string ClassRegistry::Location() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return (base + QStringLiteral("/component-runtime/registry.ini")).toStdString();
}

HResult ClassRegistry::Register(const LibraryDesc& library, const std::string& modulePath,
                                ErrorInfo* error) {
    try {
        if (modulePath.empty() || !QFileInfo(Q(modulePath)).isAbsolute()) {
            if (error)
                *error = StandardError(err::kInvalidProcedureCall);
            return kInvalidArg;
        }
        return Update(
            [&](IniDocument& registry) {
                // Replace: first drop what an earlier registration of this library recorded.
                if (const std::optional<LibraryDesc> old = ReadLibrary(registry, library.libid))
                    RemoveEntries(registry, *old, library.libid);
                RemoveEntries(registry, library, library.libid);

                const QString path = Q(modulePath);
                for (const ClassDesc& cls : library.classes) {
                    if (!cls.creatable)
                        continue;
                    registry.Set(ClassKey(cls.clsid, "ProgId"), Q(cls.progId));
                    registry.Set(ClassKey(cls.clsid, "Module"), path);
                    registry.Set(ClassKey(cls.clsid, "LibId"), Q(library.libid.ToString()));
                    if (!cls.progId.empty())
                        registry.Set(kProgIds + Q(cls.progId), Q(cls.clsid.ToString()));
                }
                registry.Set(LibraryKey(library.libid, "Name"), Q(library.name));
                registry.Set(LibraryKey(library.libid, "Module"), path);
                registry.Set(LibraryKey(library.libid, "TypeDescription"), Q(Serialize(library)));
            },
            error);
    } catch (const std::bad_alloc&) {
        if (error)
            *error = StandardError(err::kOutOfMemory);
        return kOutOfMemory;
    } catch (...) {
        if (error)
            *error = StandardError(err::kInternalError);
        return kFail;
    }
}

HResult ClassRegistry::Unregister(const LibraryDesc& library, ErrorInfo* error) {
    try {
        return Update(
            [&](IniDocument& registry) {
                if (const std::optional<LibraryDesc> old = ReadLibrary(registry, library.libid))
                    RemoveEntries(registry, *old, library.libid);
                RemoveEntries(registry, library, library.libid);
                registry.RemoveGroup(kLibraries + IdKey(library.libid));
            },
            error);
    } catch (const std::bad_alloc&) {
        if (error)
            *error = StandardError(err::kOutOfMemory);
        return kOutOfMemory;
    } catch (...) {
        if (error)
            *error = StandardError(err::kInternalError);
        return kFail;
    }
}

std::optional<std::string> ClassRegistry::Unreadable() {
    QString why;
    if (ReadRegistry(&why))
        return std::nullopt;
    return QStringLiteral("the class registry '%1' cannot be read: %2")
        .arg(Q(Location()), why)
        .toStdString();
}

std::optional<ClassRegistration> ClassRegistry::FindByProgId(std::string_view progId) {
    if (progId.empty())
        return std::nullopt;
    const std::optional<IniDocument> registry = ReadRegistry();
    if (!registry)
        return std::nullopt;
    const std::optional<Guid> clsid = ReadGuid(*registry, kProgIds + Q(progId));
    if (!clsid)
        return std::nullopt;
    std::optional<ClassRegistration> found = FindByClsid(*clsid);
    // The class must still answer to this name (a stale name of a replaced class does not).
    if (!found || found->progId != progId)
        return std::nullopt;
    return found;
}

std::optional<ClassRegistration> ClassRegistry::FindByClsid(const Guid& clsid) {
    const std::optional<IniDocument> registry = ReadRegistry();
    if (!registry)
        return std::nullopt;
    const QString module = Text(*registry, ClassKey(clsid, "Module"));
    const std::optional<Guid> libid = ReadGuid(*registry, ClassKey(clsid, "LibId"));
    if (module.isEmpty() || !libid)
        return std::nullopt;
    return ClassRegistration{clsid, Text(*registry, ClassKey(clsid, "ProgId")).toStdString(),
                             module.toStdString(), *libid};
}

std::optional<LibraryDesc> ClassRegistry::FindLibrary(const Guid& libid) {
    const std::optional<IniDocument> registry = ReadRegistry();
    if (!registry)
        return std::nullopt;
    return ReadLibrary(*registry, libid);
}

}  // namespace rt
