// The per-user folders the settings store and the password protection keep their files in,
// and the file helpers of runtime/AtomicFile.h under the names the settings code uses.
//
// Ownership: free functions without state.
#pragma once

#include <QByteArray>
#include <QString>

#include "runtime/AtomicFile.h"

namespace settings_fs {

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or not absolute.
QString ConfigHome();
// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or not absolute.
QString DataHome();

using rt::ErrnoText;
using rt::MakePrivateFolders;
using rt::SyncDirectory;
using rt::WriteAll;
inline QByteArray Native(const QString& path) {
    return rt::NativePath(path);
}

}  // namespace settings_fs
