#include "settings/FileUtil.h"

#include <QDir>

namespace settings_fs {

namespace {

QString XdgDir(const char* variable, const QString& fallbackUnderHome) {
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules say a relative value is invalid and must be ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + u'/' + fallbackUnderHome);
}

}  // namespace

QString ConfigHome() {
    return XdgDir("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString DataHome() {
    return XdgDir("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

}  // namespace settings_fs
