// Everything the plug-in keeps in the settings store: its settings and its device table. What
// a load returns, what a save takes, what the dialog edits a copy of and hands back on OK.
//
// Ownership: a plain value; copies are independent (the table copies deeply). Nothing here
// throws but allocation.
#pragma once

#include "model/DeviceTable.h"
#include "model/PluginSettings.h"

struct PluginConfiguration {
    PluginSettings Settings;
    DeviceTable Devices;

    friend bool operator==(const PluginConfiguration&, const PluginConfiguration&) = default;
};
