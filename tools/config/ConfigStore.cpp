#include "tools/config/ConfigStore.h"

#include "model/PluginError.h"
#include "settings/LoadSettings.h"
#include "settings/PasswordProtection.h"
#include "settings/SettingsLayout.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsText.h"

namespace config {

namespace {

using layout::Section;

// The store's own descriptions of a file it cannot read or write name the file already;
// a value that Init cannot take is described by its error alone, so the file is added.
[[noreturn]] void Fail(const PluginError& e, const QString& file, const char* what) {
    if (e.description.contains(file))
        throw StoreError{QStringLiteral("%1 (error %2)").arg(e.description).arg(e.number)};
    throw StoreError{QStringLiteral("cannot %1 the settings file \"%2\": %3 (error %4)")
                         .arg(QLatin1String(what), file, e.description)
                         .arg(e.number)};
}

PluginConfiguration LoadAll(const QString& app, const QString& pluginFile) {
    PluginConfiguration start;
    start.Settings.DelayedStart = true;
    ConfigurationLoad load = LoadSettings(app, pluginFile, std::move(start));
    if (load.Error)
        Fail(*load.Error, SettingsSection::FilePath(app), "read");
    return std::move(load.Values);
}

}  // namespace

struct ConfigStore::Impl {
    QString app;
    QString pluginFile;
    std::unique_ptr<SettingsSection> pending;

    SettingsSection& Pending() {
        if (!pending)
            pending = std::make_unique<SettingsSection>(app, Section(pluginFile));
        return *pending;
    }
};

ConfigStore::ConfigStore(const QString& app, const QString& pluginFile)
    : impl_(std::make_unique<Impl>()) {
    impl_->app = app;
    impl_->pluginFile = pluginFile;
}

ConfigStore::~ConfigStore() = default;

QString ConfigStore::FilePath() const {
    return SettingsSection::FilePath(impl_->app);
}

PluginConfiguration ConfigStore::Load(StoredForm* form) const {
    PluginConfiguration loaded = LoadAll(impl_->app, impl_->pluginFile);
    const bool hasPassword = !loaded.Settings.Password.isEmpty();
    WipeText(loaded.Settings.Password);
    if (!form)
        return loaded;
    try {
        const SettingsSection section(impl_->app, Section(impl_->pluginFile));
        form->maxTelegramsPerSecond = section.Read(layout::kMaxTelegramsPerSecond);
        if (!loaded.Settings.PasswordUnreadable.isEmpty()) {
            form->password = PasswordState::Unreadable;
        } else if (!hasPassword) {
            form->password = PasswordState::None;
        } else {
            form->password = IsProtectedForm(section.Read(layout::kPassword).value_or(QString()))
                                 ? PasswordState::Protected
                                 : PasswordState::PlainText;
        }
    } catch (const PluginError& e) {
        Fail(e, FilePath(), "read");
    }
    return loaded;
}

QString ConfigStore::LoginPassword() const {
    return LoadAll(impl_->app, impl_->pluginFile).Settings.Password;
}

DeviceTable ConfigStore::LoadDevices() const {
    return LoadAll(impl_->app, impl_->pluginFile).Devices;
}

void ConfigStore::SetServer(const QString& server) {
    impl_->Pending().Write(layout::kServer, server);
}

void ConfigStore::SetPort(std::int32_t port) {
    QString text;
    impl_->Pending().Write(layout::kPort, DecimalText(text, port));
}

void ConfigStore::SetPassword(const QString& password) {
    QString protectedForm;
    try {
        protectedForm = ProtectPassword(password);
    } catch (const PluginError& e) {
        // The description names the key file; it never holds the password.
        throw StoreError{e.description};
    }
    impl_->Pending().Write(layout::kPassword, protectedForm);
}

void ConfigStore::SetDelayedStart(bool on) {
    impl_->Pending().Write(layout::kDelayedStart,
                           on ? QStringLiteral("True") : QStringLiteral("False"));
}

void ConfigStore::SetMaxTelegramsPerSecond(std::int32_t rate) {
    QString text;
    impl_->Pending().Write(layout::kMaxTelegramsPerSecond, DecimalText(text, rate));
}

void ConfigStore::SetDevices(const DeviceTable& before, const DeviceTable& after) {
    SettingsSection& section = impl_->Pending();
    const std::int32_t oldCount = before.UpperBound();
    const std::int32_t newCount = after.UpperBound();
    QString key;
    QString value;
    if (oldCount != newCount)
        section.Write(layout::kEntryCount, DecimalText(value, newCount));
    for (std::int32_t k = 1; k <= newCount; ++k) {
        const VarnellDevice& d = after[k];
        if (k <= oldCount && SameStoredDevice(before[k], d))
            continue;  // unchanged: its lines stay as they are written
        section.Write(DeviceKey(key, layout::kEntryName, k), d.Name);
        section.Write(DeviceKey(key, layout::kEntryGroupAddress, k),
                      DecimalText(value, d.GroupAddress));
        section.Write(DeviceKey(key, layout::kEntryType, k), DecimalText(value, d.Type));
        section.Write(DeviceKey(key, layout::kEntryDMXAddress, k),
                      DecimalText(value, d.DMXChannel));
    }
    // The keys of devices that left the table go with them, so no name or address of a removed
    // device lingers in the file.
    for (std::int32_t k = newCount + 1; k <= oldCount; ++k) {
        for (const char16_t* prefix : layout::kDeviceKeys)
            section.Remove(DeviceKey(key, prefix, k));
    }
}

void ConfigStore::Commit() {
    if (!impl_->pending)
        return;
    // The changes leave this object whatever the outcome.
    const std::unique_ptr<SettingsSection> section = std::move(impl_->pending);
    try {
        section->Commit();
    } catch (const PluginError& e) {
        Fail(e, FilePath(), "write");
    }
}

}  // namespace config
