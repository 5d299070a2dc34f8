// Writing the driver's settings and device table to the settings store, as Term does.
//
// Lifecycle: one call per Term; it writes the keys in a fixed order into the store's pending
// changes and commits them at once, so the file changes completely or not at all.
#pragma once

#include <QString>

#include "model/PluginConfiguration.h"

// Writes values to section "Plugins\<PluginFile>" of application AppTitle: "Server", "Port",
// "PW" (protected form), "DelayedStart" ("True"/"False"), "EntryCount" (the table's upper
// bound), then for k = 1..N the four device keys. A key whose stored text already reads as
// the value (the same text, "7003.5" for 7004, "false" for False, a protected form of the
// same password) keeps that text, so a session that changed nothing writes nothing.
// LastSendVal is not written; keys of devices above N are left as they are. A store that
// cannot be read or written throws PluginError 75 and leaves the stored file as it was.
void SaveSettings(const QString& AppTitle, const QString& PluginFile,
                  const PluginConfiguration& values);
