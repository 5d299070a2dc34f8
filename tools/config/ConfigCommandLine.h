// varnell-config's command line, parsed strictly (QCommandLineParser for the options, then
// the command's words): every value checked against what the plug-in accepts, nothing left
// over. Parsing touches no file.
//
//   varnell-config [--app NAME] [--plugin-file FILE] COMMAND [ARGS]
//     show
//     set server HOST | set port N | set delayed-start on|off | set max-rate N
//     set password
//     device add NAME GROUP-ADDRESS dimmer|switch CHANNEL
//     device remove N
//     import FILE [--first-channel N] [--under ADDRESS] [--untyped dimmer|switch|skip]
//                 [--include-state] [--installation NAME] [--replace] [--dry-run]
//     export FILE|-
//     check
//     send DEVICE LEVEL
//     --help | --version
//
// Options take their value as the next argument or after "="; they may stand anywhere, and
// "--" ends them, so that a name or a file may start with "-". A single "-" is a plain
// argument. Each command is a type of its own (Command); options that belong to import are
// refused with any other command.
//
// Ownership: pure functions; no state.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <variant>

#include "model/VarnellDevice.h"
#include "tools/config/ImportPlan.h"

namespace config {

struct HelpCommand {};
struct VersionCommand {};
struct ShowCommand {};
struct SetServerCommand {
    QString server;
};
struct SetPortCommand {
    std::int32_t port = 0;
};
struct SetDelayedStartCommand {
    bool on = false;
};
struct SetMaxRateCommand {
    std::int32_t rate = 0;  // telegrams a second, 0: no limit
};
struct SetPasswordCommand {};
struct DeviceAddCommand {
    VarnellDevice device;
};
struct DeviceRemoveCommand {
    std::int32_t number = 0;  // 1-based, as show lists the devices
};
struct ImportCommand {
    QString file;
    ImportOptions options;
    bool dryRun = false;
    std::optional<QString> installation;  // a project file's installation; none: the first
};
struct ExportCommand {
    QString file;  // "-": standard output
};
struct CheckCommand {};
struct SendCommand {
    QString device;          // its number as show lists it, its group address or its name
    std::int32_t level = 0;  // a DMX level, 0 to 255
};

using Command =
    std::variant<HelpCommand, VersionCommand, ShowCommand, SetServerCommand, SetPortCommand,
                 SetDelayedStartCommand, SetMaxRateCommand, SetPasswordCommand, DeviceAddCommand,
                 DeviceRemoveCommand, ImportCommand, ExportCommand, CheckCommand, SendCommand>;

struct ConfigCommand {
    QString app = QStringLiteral("Lumetra");
    QString pluginFile = QStringLiteral("Varnell.out.so");
    Command command;
};

struct ParsedConfigCommand {
    bool ok = false;
    ConfigCommand command;
    QString error;  // when !ok: what was wrong, for a usage error
};

// args: the arguments after the program name.
ParsedConfigCommand ParseConfigCommand(const QStringList& args);

// The one-line usage (for errors) and the full help.
QString ConfigUsage();
QString ConfigHelp();

// A port as the dialog reads its port box (blanks ignored; decimal with an optional fraction,
// rounded half to even; &H hexadecimal; &O octal), but the whole text must be the number and
// it must be a TCP port, 1 to 65535. Shared with tests.
bool ParsePortText(const QString& text, std::int32_t* port);

}  // namespace config
