// Reading the driver's settings and device table from the settings store, as Init does.
//
// Lifecycle: one call per Init; it opens the store, reads key by key in a fixed order and
// keeps nothing afterwards. It never writes the store nor creates the password key.
#pragma once

#include <QString>
#include <optional>

#include "model/PluginConfiguration.h"
#include "model/PluginError.h"

// What a load read, and the error that ended it early, if one did.
// What a key absent from the store reads as (the save's merge compares with the same).
inline QString DefaultServer() {
    return QStringLiteral("localhost");
}
constexpr std::int32_t kDefaultPort = 7003;
constexpr bool kDefaultDelayedStart = true;
constexpr std::int32_t kDefaultDeviceType = typeDimmer;
constexpr std::int32_t kDefaultDeviceChannel = 1;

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
// file, the line, the key and the value read and says what is allowed. The values read before
// it keep their new values, the rest keep start's.
// Within the devices the table already has its new size, devices before k are complete
// (LastSendVal -1) and the rest hold what was read of them (LastSendVal 0).
// "MaxTelegramsPerSecond" is read between "DelayedStart" and "EntryCount": absent means 0,
// a damaged value fails as a number does, a negative one with 5 (described the same way).
ConfigurationLoad LoadSettings(const QString& AppTitle, const QString& PluginFile,
                               PluginConfiguration start);
