// Where varnell-host looks for the plug-in module when the command line names none: the
// module installed beside the program (bin/../lib/varnell/Varnell.out.so), or, in a build
// tree, the module built into the program's own folder.
//
// Plain functions of paths; they only look at the file system.
#pragma once

#include <QString>

namespace host {

inline constexpr char kModuleFileName[] = "Varnell.out.so";

// The absolute, cleaned path of the module for a program in programDir: the installed one when
// it exists, else the one beside the program when that exists, else an empty string.
QString FindDefaultModule(const QString& programDir);

// The installed module's path for a program in programDir, whether the file exists or not.
QString InstalledModulePath(const QString& programDir);

}  // namespace host
