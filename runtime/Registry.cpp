// The per-user class registry, kept in an INI file through QSettings (which writes through
// a temporary file and renames it, so a crash never leaves a torn file).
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

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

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

std::optional<Guid> ReadGuid(const QSettings& settings, const QString& key) {
    return Guid::Parse(settings.value(key).toString().toStdString());
}

std::optional<LibraryDesc> ReadLibrary(const QSettings& settings, const Guid& libid) {
    const QString text = settings.value(LibraryKey(libid, "TypeDescription")).toString();
    std::optional<LibraryDesc> library = ParseTypeDescription(text.toStdString());
    if (!library || library->libid != libid)
        return std::nullopt;
    return library;
}

// Removes what `library` registered under `libid`, but only entries that still belong to it:
// a class id since taken over by another library, or a programmatic name now pointing at
// another class, stays.
void RemoveEntries(QSettings& settings, const LibraryDesc& library, const Guid& libid) {
    for (const ClassDesc& cls : library.classes) {
        const std::optional<Guid> owner = ReadGuid(settings, ClassKey(cls.clsid, "LibId"));
        if (owner && *owner != libid)
            continue;
        const QString registeredProgId = settings.value(ClassKey(cls.clsid, "ProgId")).toString();
        for (const QString& progId : {Q(cls.progId), registeredProgId}) {
            if (progId.isEmpty())
                continue;
            if (ReadGuid(settings, kProgIds + progId) == cls.clsid) {
                settings.remove(kProgIds + progId);
            }
        }
        settings.remove(kClasses + IdKey(cls.clsid));
    }
}

void FailWrite(QSettings::Status status, ErrorInfo* error) {
    if (!error)
        return;
    *error = StandardError(err::kPathFileAccess);
    const QString reason = status == QSettings::FormatError
                               ? QStringLiteral("the file is damaged")
                               : QStringLiteral("the file cannot be written");
    error->description = QStringLiteral("Path/File access error: class registry '%1': %2")
                             .arg(QString::fromStdString(ClassRegistry::Location()), reason)
                             .toStdU16String();
}

// Writes pending changes; a failure leaves the old file as it was.
HResult Commit(QSettings& settings, ErrorInfo* error) {
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        FailWrite(settings.status(), error);
        return kRegistryWrite;
    }
    return kOk;
}

// Opens the registry for changing. A damaged file is not overwritten: the user may still
// want what is in it.
HResult OpenForWriting(QSettings& settings, ErrorInfo* error) {
    QDir().mkpath(QFileInfo(settings.fileName()).absolutePath());
    if (settings.status() != QSettings::NoError) {
        FailWrite(settings.status(), error);
        return kRegistryWrite;
    }
    return kOk;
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
        QSettings settings(Q(Location()), QSettings::IniFormat);
        if (const HResult hr = OpenForWriting(settings, error); Failed(hr))
            return hr;

        // Replace: first drop what an earlier registration of this library recorded.
        if (const std::optional<LibraryDesc> old = ReadLibrary(settings, library.libid)) {
            RemoveEntries(settings, *old, library.libid);
        }
        RemoveEntries(settings, library, library.libid);

        const QString path = Q(modulePath);
        for (const ClassDesc& cls : library.classes) {
            if (!cls.creatable)
                continue;
            settings.setValue(ClassKey(cls.clsid, "ProgId"), Q(cls.progId));
            settings.setValue(ClassKey(cls.clsid, "Module"), path);
            settings.setValue(ClassKey(cls.clsid, "LibId"), Q(library.libid.ToString()));
            if (!cls.progId.empty()) {
                settings.setValue(kProgIds + Q(cls.progId), Q(cls.clsid.ToString()));
            }
        }
        settings.setValue(LibraryKey(library.libid, "Name"), Q(library.name));
        settings.setValue(LibraryKey(library.libid, "Module"), path);
        settings.setValue(LibraryKey(library.libid, "TypeDescription"), Q(Serialize(library)));
        return Commit(settings, error);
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
        QSettings settings(Q(Location()), QSettings::IniFormat);
        if (const HResult hr = OpenForWriting(settings, error); Failed(hr))
            return hr;
        if (const std::optional<LibraryDesc> old = ReadLibrary(settings, library.libid)) {
            RemoveEntries(settings, *old, library.libid);
        }
        RemoveEntries(settings, library, library.libid);
        settings.remove(kLibraries + IdKey(library.libid));
        return Commit(settings, error);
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

std::optional<ClassRegistration> ClassRegistry::FindByProgId(std::string_view progId) {
    if (progId.empty())
        return std::nullopt;
    const QSettings settings(Q(Location()), QSettings::IniFormat);
    const std::optional<Guid> clsid = ReadGuid(settings, kProgIds + Q(progId));
    if (!clsid)
        return std::nullopt;
    std::optional<ClassRegistration> found = FindByClsid(*clsid);
    // The class must still answer to this name (a stale name of a replaced class does not).
    if (!found || found->progId != progId)
        return std::nullopt;
    return found;
}

std::optional<ClassRegistration> ClassRegistry::FindByClsid(const Guid& clsid) {
    const QSettings settings(Q(Location()), QSettings::IniFormat);
    const QString module = settings.value(ClassKey(clsid, "Module")).toString();
    const std::optional<Guid> libid = ReadGuid(settings, ClassKey(clsid, "LibId"));
    if (module.isEmpty() || !libid)
        return std::nullopt;
    return ClassRegistration{clsid,
                             settings.value(ClassKey(clsid, "ProgId")).toString().toStdString(),
                             module.toStdString(), *libid};
}

std::optional<LibraryDesc> ClassRegistry::FindLibrary(const Guid& libid) {
    const QSettings settings(Q(Location()), QSettings::IniFormat);
    return ReadLibrary(settings, libid);
}

}  // namespace rt
