// varnell-config's command line, parsed strictly: every value checked against what the
// plug-in and its dialog accept, nothing left over. Parsing touches no file.
//
//   varnell-config [--app NAME] [--plugin-file FILE] COMMAND [ARGS]
//     show
//     set server HOST | set port N | set delayed-start on|off | set max-rate N
//     set password
//     device add NAME GROUP-ADDRESS dimmer|switch CHANNEL
//     device remove N
//     import FILE [--first-channel N] [--under ADDRESS] [--untyped dimmer|switch|skip]
//                 [--replace] [--dry-run] [--installation NAME]
//     export FILE|-
//     --help | --version
//
// Options take their value as the next argument or after "=". After the command word an
// argument that starts with "--" is an option; "--" ends the options, so that a name or a
// file may start with "--". A single "-" or an argument such as "-1/2/3" is a plain argument.
//
// Ownership: pure functions; no state.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "model/VarnellDevice.h"
#include "tools/config/ImportPlan.h"

namespace config {

enum class CommandKind {
    Help,
    Version,
    Show,
    SetServer,
    SetPort,
    SetDelayedStart,
    SetMaxRate,
    SetPassword,
    DeviceAdd,
    DeviceRemove,
    Import,
    Export,
};

struct ConfigCommand {
    CommandKind kind = CommandKind::Show;
    QString app = QStringLiteral("Lumetra");
    QString pluginFile = QStringLiteral("Varnell.out.so");
    QString text;             // set server: the host; import, export: the file ("-": stdout)
    std::int32_t number = 0;  // set port, set max-rate; device remove: the 1-based position
    bool on = false;          // set delayed-start
    VarnellDevice device;     // device add
    ImportOptions import;     // import
    bool dryRun = false;      // import
    std::optional<QString> installation;  // import of a project file; none: the first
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
