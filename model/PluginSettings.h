// The plug-in's settings beside the device table: the server's address and port, the
// password, the delayed-start option, the telegram rate, and whether they were loaded completely.
// The driver holds one; LoadSettings and SaveSettings read and write it; the dialog edits a copy of
// it.
//
// Ownership: a plain value; copies are independent. Nothing here throws.
#pragma once

#include <QString>
#include <cstdint>

struct PluginSettings {
    QString Server;
    std::int32_t Port = 0;
    QString Password;  // in plain text while held; stored only in protected form
    // Empty when the stored password could be read. Otherwise what the user is told: the
    // stored password cannot be read (the key file, why, how to mend it); Password is then
    // empty and is never sent, and Term keeps the stored value unless the session sets a new
    // password.
    QString PasswordUnreadable;
    // Whether the session set the password (the dialog's OK with another one). Term writes the
    // password only then, or to replace a plain-text one by its protected form.
    bool PasswordChanged = false;
    bool DelayedStart = false;
    // Telegrams a second at most, 0 for no limit. Loaded, never saved: no session changes it,
    // so the stored key stays as the file (or varnell-config) has it.
    std::int32_t MaxTelegramsPerSecond = 0;
    // True once a load has read every setting and the whole device table from the store. A
    // driver whose settings are not Loaded (before Init, after an Init that failed) writes
    // nothing at Term, sends nothing and drops value reports: what it holds was never read, or
    // only in part.
    bool Loaded = false;

    friend bool operator==(const PluginSettings&, const PluginSettings&) = default;
};
