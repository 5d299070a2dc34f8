// The user's settings store: text values addressed by application name, two-level section
// and key. One INI file per application under $XDG_CONFIG_HOME (see FilePath), read and
// written through QSettings.
//
// (Skeleton API: the settings work completes and implements it. LoadSettings/SaveSettings
// use it, and so does the stand-in host's raw "store" access.)
//
// Contract: the application name and the section come from the host; whatever they hold
// (separators, "..", NUL), they never steer the file outside the store's folder nor the
// section outside its two levels. Writes are buffered and reach the file only through
// Commit, atomically: a failed Commit leaves the file as it was.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class SettingsSection {
public:
    // section uses "\" between its two levels, e.g. "Plugins\Varnell.out".
    SettingsSection(const QString& application, const QString& section);
    ~SettingsSection();
    SettingsSection(const SettingsSection&) = delete;
    SettingsSection& operator=(const SettingsSection&) = delete;

    // The value of key, or nullopt when the key is absent.
    std::optional<QString> Read(const QString& key) const;
    // The value of key, or defaultValue when it is absent.
    QString Read(const QString& key, const QString& defaultValue) const;
    void Write(const QString& key, const QString& value);
    void Remove(const QString& key);
    // Writes the changes to the file atomically; throws PluginError when the store cannot be
    // written (the file then stays as it was).
    void Commit();

    // The INI file that holds application's settings.
    static QString FilePath(const QString& application);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
