// Reading the driver's settings and device table from the settings store, as Init does.
//
// Lifecycle: one call per Init; it opens the store, reads key by key in a fixed order and
// keeps nothing afterwards. It never writes the store nor creates the password key.
#pragma once

#include <QString>
#include <optional>

#include "model/PluginConfiguration.h"
#include "model/PluginError.h"
#include "settings/PasswordProtection.h"

// What a load read, and the error that ended it early, if one did.
struct ConfigurationLoad {
    // The configuration the load started from, with every key read so far applied.
    // Settings.Loaded is True only when every key was read (Error is empty).
    PluginConfiguration Values;
    std::optional<PluginError> Error;
};

// Reads section "Plugins\<PluginFile>" of application AppTitle from the user's settings
// store, key by key: "Server", "Port", "PW", "DelayedStart", "EntryCount", then for
// k = 1..N "EntryName_k", "EntryGroupAddress_k", "EntryType_k", "EntryDMXAddress_k", each
// applied to start as soon as it is read. A damaged value ends the load at its key with
// Error set (13 not a number / not a Boolean, 6 outside 32 bits, 9 negative count, 7 count
// too large; 75 when the file cannot be read); the description of 13, 6, 9 and 7 names the
// file, the line, the key and the value read and says what is allowed (settings/
// SettingsLayout.h reads each key). A "PW" in protected form that the user's key cannot open
// is no error: Password is then empty and Settings.PasswordUnreadable says why. The values read
// before it keep their new values, the rest keep start's. Within the devices the table already has
// its new size, devices before k are complete (LastSendVal -1) and the rest hold what was read of
// them (LastSendVal 0). "MaxTelegramsPerSecond" is read between "DelayedStart" and "EntryCount":
// absent means 0, a damaged value fails as a number does, a negative one with 5 (described the same
// way).
ConfigurationLoad LoadSettings(const QString& AppTitle, const QString& PluginFile,
                               PluginConfiguration start);

// Whether the stored password of section "Plugins\<PluginFile>" of AppTitle is in protected
// form that the user's key cannot open, and why (the key file, the reason); nullopt when it
// can be read or there is none. Throws PluginError 75 when the settings file cannot be read.
std::optional<UnreadablePassword> StoredPasswordUnreadable(const QString& AppTitle,
                                                           const QString& PluginFile);
