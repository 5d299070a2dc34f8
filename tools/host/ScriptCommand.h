// One command of a host script, parsed from a line and checked before anything runs.
//
// Commands (words as ScriptLexer splits them):
//   name | init TITLE FILE [nohelper] | enable | disable | term | configure [ok|cancel]
//   set CHANNEL LEVEL | incoming TEXT | connected | forget | new | use N | wait MS | block MS
//   store get APP SECTION KEY | store set APP SECTION KEY VALUE | store delete APP SECTION KEY
//   release | unload
// Numbers are decimal with an optional sign and must fit 32 bits; N is at least 1 and MS at
// least 0. Anything else is a malformed line. `wait` lets the event loop run for MS ms;
// `block` keeps the thread busy for MS ms without handling any event, as a busy host does.
//
// Pure functions, no state; usable without a Qt application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

enum class CommandKind {
    Name,
    Init,
    Enable,
    Disable,
    Term,
    Configure,
    Set,
    Incoming,
    Connected,  // IsConnected of the driver's connection interface
    Forget,     // ForgetSentValues of the driver's connection interface
    New,
    Use,
    Wait,
    Block,
    StoreGet,
    StoreSet,
    StoreDelete,
    Release,  // the host lets go of the current driver
    Unload,   // the host frees the modules that are no longer used
};

// Who answers the configuration dialog: the user, or the host pressing OK or Cancel.
enum class DialogAnswer { User, Ok, Cancel };

struct Command {
    CommandKind kind = CommandKind::Name;
    // init: title and file; incoming: text in `text`; store: app, section, key, value.
    std::u16string title;
    std::u16string file;
    bool withHelper = true;
    DialogAnswer answer = DialogAnswer::User;
    std::int32_t channel = 0;
    std::int32_t level = 0;
    std::u16string text;
    std::int32_t number = 0;  // use: driver number (1-based); wait, block: milliseconds
    std::u16string app;
    std::u16string section;
    std::u16string key;
    std::u16string value;
};

struct ParseResult {
    bool ok = false;
    std::optional<Command> command;  // empty for a blank or comment line
    std::string error;               // why the line is malformed, when !ok
};

// line is one line of the script without its line break, in UTF-8.
ParseResult ParseLine(std::string_view line);

// A decimal 32-bit integer with an optional sign and nothing else.
std::optional<std::int32_t> ParseInt32(std::u16string_view text);

}  // namespace host
