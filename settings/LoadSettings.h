// Reading the driver's settings and device table from the settings store, as Init does.
//
// Lifecycle: one call per Init; it opens the store, reads key by key in a fixed order and
// keeps nothing afterwards. It never writes the store nor creates the password key.
#pragma once

#include <QString>
#include <cstdint>

#include "model/DeviceTable.h"

// The driver fields that LoadSettings fills and SaveSettings writes.
struct SettingsFields {
    QString& Server;
    std::int32_t& Port;
    QString& Password;
    bool& DelayedStart;
    DeviceTable& Devices;
};

// Reads section "Plugins\<PluginFile>" of application AppTitle from the user's settings
// store into fields, key by key: "Server", "Port", "PW", "DelayedStart", "EntryCount", then
// for k = 1..N "EntryName_k", "EntryGroupAddress_k", "EntryType_k", "EntryDMXAddress_k".
// Each field is assigned as soon as its key is read. A damaged value throws PluginError at
// its key (13 not a number / not a Boolean, 6 outside 32 bits, 9 negative count, 7 count too
// large; 75 when the file cannot be read); the description of 13, 6, 9 and 7 names the file,
// the line, the key and the value read and says what is allowed. The fields read before it
// keep their new values.
// Within the devices the table already has its new size, devices before k are complete
// (LastSendVal -1) and the rest hold what was read of them (LastSendVal 0).
void LoadSettings(const QString& AppTitle, const QString& PluginFile, SettingsFields fields);
