// Reading the driver's settings and device table from the settings store, as Init does.
//
// (Skeleton: the settings work completes this. The driver core calls exactly this.)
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
// store into fields, key by key. A damaged value throws PluginError at its key (13, 6, 9,
// 7); the fields read before it keep their new values.
void LoadSettings(const QString& AppTitle, const QString& PluginFile, SettingsFields fields);
