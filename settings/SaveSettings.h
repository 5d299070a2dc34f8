// Writing the driver's settings and device table to the settings store, as Term does.
//
// Lifecycle: one call per Term; it decides and writes the keys in a fixed order under the
// store's lock and commits them at once, so the file changes completely or not at all.
// Failures: PluginError 75 when the store cannot be read or written; the file then stays as
// it was.
#pragma once

#include <QString>

#include "model/PluginConfiguration.h"
#include "settings/SettingsStore.h"

// Writes values to section "Plugins\<PluginFile>" of application AppTitle: "Server", "Port",
// "PW" (protected form), "DelayedStart" ("True"/"False"), "EntryCount" (the table's upper
// bound), then for k = 1..N the four device keys. A key whose stored text already reads as
// the value (the same text, "7003.5" for 7004, "false" for False, a protected form of the
// same password) keeps that text. A stored password that could not be read
// (Settings.PasswordUnreadable) is kept as it is unless Settings.PasswordChanged.
// LastSendVal is not written; keys of devices above N are left as they are. A store that
// cannot be read or written, or a password that cannot be protected (an unusable key file:
// the description names it), throws PluginError 75 and leaves the stored file as it was.
void SaveSettings(const QString& AppTitle, const QString& PluginFile,
                  const PluginConfiguration& values);

// Term's save: merges the session's values into what the store holds, decided under the
// store's lock on the very content the save replaces (SettingsSection::Commit's decide step),
// so that an edit another program (varnell-config, an editor) made at any moment before is
// not undone. Setting by setting (Server, Port, the password, DelayedStart, and the device
// table as one whole: "EntryCount" with every device key):
//   - the session changed it (it differs from loaded, what Init read; for the password:
//     Settings.PasswordChanged): the session's value is written as above;
//   - otherwise, when the store still reads as loaded (read as Init reads it), only keys that
//     are absent get written (with the value they were read as), and a plain-text password
//     is replaced by its protected form;
//   - otherwise the store's value stays, whatever it is: another program's edit, valid or
//     not (the next Init reports a damaged one);
//   - a stored password that could not be read is kept byte for byte, and no key is made.
// A settings file that is gone is written again in whole (an empty password unchanged by the
// session stays absent, so no key is made for it). A password the session set that
// cannot be protected (an unusable key file) throws PluginError 75 naming the key file once
// everything else is written: the session's other edits are not lost with it. Device fields not
// stored (LastSendVal) play no part. watcher: a test's seam, told before the store's lock is taken.
void SaveSettings(const QString& AppTitle, const QString& PluginFile,
                  const PluginConfiguration& session, const PluginConfiguration& loaded,
                  SettingsSection::CommitWatcher* watcher = nullptr);
