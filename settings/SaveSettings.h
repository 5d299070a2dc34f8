// Writing the driver's settings and device table to the settings store, as Term does.
//
// (Skeleton: the settings work completes this. The driver core calls exactly this.)
#pragma once

#include <QString>

#include "settings/LoadSettings.h"

// Writes fields to section "Plugins\<PluginFile>" of application AppTitle. A store that
// cannot be written throws PluginError and leaves the stored file as it was.
void SaveSettings(const QString& AppTitle, const QString& PluginFile, const SettingsFields& fields);
