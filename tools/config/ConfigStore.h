// varnell-config's one door to the plug-in's settings store: every read and write of the
// store, and the password's protected form, go through here and nowhere else in the program,
// so that a change of the settings layer's interface touches this file alone.
//
// Reading goes through the plug-in's own LoadSettings, so what is shown and edited is exactly
// what Init reads. Writing collects the changes of one command and commits them at once
// through the store's atomic save: comments, other sections and other keys stay as they are,
// and a failed save leaves the file byte for byte as it was.
//
// Ownership and lifecycle: a ConfigStore is a short-lived object for one command on one
// application's section. Changes are kept in the object until Commit; dropping it without
// Commit discards them. One thread.
//
// Failures: every function that touches the file throws StoreError, whose message names the
// settings file (and, where the store knows it, the line at fault). The password never
// appears in a message.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "model/DeviceTable.h"
#include "model/PluginConfiguration.h"

namespace config {

struct StoreError {
    QString message;
};

enum class PasswordState {
    None,        // no password (absent, or empty)
    Protected,   // stored in protected form that this user's key opens
    PlainText,   // stored as plain text (written by hand); the plug-in uses it as it is
    Unreadable,  // in protected form, but this user's key does not open it; the plug-in then
                 // refuses to connect (Enable says why) until it is set again
};

// How the file holds what Load read, which varnell-config shows beside the settings.
struct StoredForm {
    PasswordState password = PasswordState::None;
    // The telegram rate limit as the file spells it; nullopt when the key is absent (no
    // limit).
    std::optional<QString> maxTelegramsPerSecond;
};

class ConfigStore {
  public:
    ConfigStore(const QString& app, const QString& pluginFile);
    ~ConfigStore();
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    // The settings file of the application.
    QString FilePath() const;

    // Every setting and the device table, read as Init reads them (the plug-in's own settings
    // type); the password is left empty (it stays inside the store adapter) and, for one that
    // cannot be read, Settings.PasswordUnreadable says why. *form, when given, tells how the
    // file holds them.
    PluginConfiguration Load(StoredForm* form = nullptr) const;
    // The password as Init reads it, which Enable sends as the login (for check and send).
    QString LoginPassword() const;
    // The device table alone, read as Init reads it (the other settings are read too and must
    // be readable, as for Init).
    DeviceTable LoadDevices() const;

    // Pending changes, written by Commit in the order made.
    void SetServer(const QString& server);
    void SetPort(std::int32_t port);
    // Stored in protected form only (the user's key is made on first use).
    void SetPassword(const QString& password);
    void SetDelayedStart(bool on);
    void SetMaxTelegramsPerSecond(std::int32_t rate);
    // The device table becomes `after`. `before` is the table as loaded from this store:
    // devices that did not change keep their lines as written, and the keys of devices beyond
    // the new count (up to the old count) are removed.
    void SetDevices(const DeviceTable& before, const DeviceTable& after);

    // Writes the pending changes atomically; nothing when there are none.
    void Commit();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace config
