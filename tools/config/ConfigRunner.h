// Carries out one parsed varnell-config command: reads and writes the settings through
// ConfigStore, reads export files, reaches the server for check and send (ServerSession),
// prints what it did.
//
// Lifecycle: one call per process run; check and send need the QCoreApplication's event loop.
// Output goes to the two sinks line by line (stdout and stderr in the program, collectors in
// tests).
//
// Failures: nothing is written unless the whole command can be done; the answer is the exit
// code: 0 done, 1 a file that cannot be read or written (the message names it, and the line
// at fault), devices that do not fit (channels past 1024, a table beyond the plug-in's cap),
// a replacement that adds nothing, or a server that check or send did not get through to
// (the message names the step), 2 a usage error found only now (a device number beyond the
// table, a password that was not given, a device send finds none or several of).
#pragma once

#include <QString>
#include <functional>

#include "tools/config/ConfigCommandLine.h"

namespace config {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct ConfigOutput {
    std::function<void(const QString& line)> out;      // results
    std::function<void(const QString& line)> err;      // errors, without the program's name
    std::function<void(const QByteArray& bytes)> raw;  // export to standard output
};

int RunConfigCommand(const ConfigCommand& command, const ConfigOutput& output);

}  // namespace config
