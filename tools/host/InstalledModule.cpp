#include "tools/host/InstalledModule.h"

#include <QDir>
#include <QFileInfo>

namespace host {

namespace {

QString Module(const QString& folder) {
    return QDir::cleanPath(QDir(folder).absoluteFilePath(kModuleFileName));
}

}  // namespace

QString InstalledModulePath(const QString& programDir) {
    // The build system passes the module folder relative to the program folder, so an
    // installed tree may be moved as a whole.
    return Module(QDir(programDir).filePath(VARNELL_MODULE_DIR_FROM_BIN));
}

QString FindDefaultModule(const QString& programDir) {
    for (const QString& candidate : {InstalledModulePath(programDir), Module(programDir)}) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

}  // namespace host
