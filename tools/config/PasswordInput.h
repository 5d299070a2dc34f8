// Reading a new password for `set password`, and the password of a protected project file.
//
// When standard input is a terminal the password is typed without echo (termios), twice, the
// prompts going to the terminal itself; the terminal's settings come back afterwards, also
// when the program is interrupted meanwhile (SIGINT, SIGTERM, SIGHUP, SIGQUIT: the settings are
// restored, then the signal does what it would have done). Ctrl-Z (SIGTSTP) gives the echo
// back while the program is stopped and takes it away again when it continues. Otherwise
// standard input gives one line (its line break, and a CR before it, are not part of the
// password). The process makes itself non-dumpable (no core file, no ptrace by other
// processes of the user) before reading, and wipes every typed copy it drops.
//
// Ownership: free functions; the password is returned to the caller and never printed.
#pragma once

#include <QString>

namespace config {

enum class PasswordRead {
    Ok,
    NoInput,   // standard input ended before any character
    Mismatch,  // the two typed passwords differ
    NotUtf8,   // the bytes are not UTF-8
    TooLong,   // more than kMaxPasswordBytes
    Failed,    // the terminal or standard input could not be read (error says why)
};

inline constexpr int kMaxPasswordBytes = 4096;

PasswordRead ReadNewPassword(QString* password, QString* error);

// The password of something that has one (a protected project file): typed once after
// `prompt` on a terminal, otherwise one line from standard input, as above.
PasswordRead ReadPassword(const char* prompt, QString* password, QString* error);

}  // namespace config
