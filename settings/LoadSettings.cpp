#include "settings/LoadSettings.h"

#include "model/PluginError.h"
#include "settings/PasswordProtection.h"
#include "settings/SettingsLayout.h"
#include "settings/SettingsStore.h"

namespace {

// Reads into values key by key; throws PluginError at a damaged key.
void ReadInto(const QString& AppTitle, const QString& PluginFile, PluginConfiguration& values) {
    PluginSettings& settings = values.Settings;
    const SettingsSection store(AppTitle, layout::Section(PluginFile));
    const layout::StoredReader read(store);

    settings.Server = read.Server();
    settings.Port = read.Port();
    OpenedPassword password = read.Password();
    WipeText(settings.Password);
    settings.Password = std::move(password.password);
    settings.PasswordUnreadable = password.unreadable ? password.unreadable->Message() : QString();
    settings.DelayedStart = read.DelayedStart();
    settings.MaxTelegramsPerSecond = read.MaxTelegramsPerSecond();
    // Refused before the old table goes.
    const std::int32_t count = read.EntryCount();
    values.Devices = DeviceTable(count);
    for (std::int32_t k = 1; k <= count; ++k) {
        VarnellDevice& device = values.Devices.Edit(k);
        read.Device(k, device);
        device.LastSendVal = -1;
    }
}

}  // namespace

ConfigurationLoad LoadSettings(const QString& AppTitle, const QString& PluginFile,
                               PluginConfiguration start) {
    ConfigurationLoad load{std::move(start), std::nullopt};
    load.Values.Settings.Loaded = false;
    try {
        ReadInto(AppTitle, PluginFile, load.Values);
    } catch (PluginError& e) {
        load.Error = std::move(e);
        return load;
    }
    load.Values.Settings.Loaded = true;
    return load;
}

std::optional<UnreadablePassword> StoredPasswordUnreadable(const QString& AppTitle,
                                                           const QString& PluginFile) {
    const SettingsSection store(AppTitle, layout::Section(PluginFile));
    OpenedPassword password = layout::StoredReader(store).Password();
    WipeText(password.password);
    return password.unreadable;
}
