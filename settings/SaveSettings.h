// Writing the driver's settings and device table to the settings store, as Term does.
//
// Lifecycle: one call per Term; it writes the keys in a fixed order into the store's pending
// changes and commits them at once, so the file changes completely or not at all.
// Failures: PluginError 75 when the store cannot be read or written; the file then stays as
// it was.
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

// Term's save: merges the session's values into what the store holds now, so that an edit
// another program (varnell-config, an editor) made while the session ran is not undone.
// Setting by setting (Server, Port, the password, DelayedStart, and the device table as one
// whole: "EntryCount" with every device key), the session's value is written as above when
// the session changed it (it differs from loaded, what Init read); otherwise, when the store
// now holds a value that differs from loaded, the store's stays and none of its keys is
// written. What the store holds is read as Init reads it (an absent key is its default; the
// password as plain text, so its protected forms, which differ per save, compare equal). A
// stored value Init would refuse (not a number, a count out of range), or a settings file
// that is gone, counts as not changed by another program: the session's value is written.
// Device fields not stored (LastSendVal) play no part.
void SaveSettings(const QString& AppTitle, const QString& PluginFile,
                  const PluginConfiguration& session, const PluginConfiguration& loaded);
