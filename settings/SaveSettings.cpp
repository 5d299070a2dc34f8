#include "settings/SaveSettings.h"

#include "settings/PasswordProtection.h"
#include "settings/SettingsStore.h"

void SaveSettings(const QString& AppTitle, const QString& PluginFile,
                  const SettingsFields& fields) {
    SettingsSection store(AppTitle, QStringLiteral("Plugins\\") + PluginFile);

    store.Write(QStringLiteral("Server"), fields.Server);
    store.Write(QStringLiteral("Port"), QString::number(fields.Port));
    store.Write(QStringLiteral("PW"), ProtectPassword(fields.Password));
    store.Write(QStringLiteral("DelayedStart"),
                fields.DelayedStart ? QStringLiteral("True") : QStringLiteral("False"));
    const std::int32_t count = fields.Devices.UpperBound();
    store.Write(QStringLiteral("EntryCount"), QString::number(count));
    for (std::int32_t k = 1; k <= count; ++k) {
        const VarnellDevice& device = fields.Devices[k];
        const QString n = QString::number(k);
        store.Write(QStringLiteral("EntryName_") + n, device.Name);
        store.Write(QStringLiteral("EntryGroupAddress_") + n, QString::number(device.GroupAddress));
        store.Write(QStringLiteral("EntryType_") + n, QString::number(device.Type));
        store.Write(QStringLiteral("EntryDMXAddress_") + n, QString::number(device.DMXChannel));
    }
    store.Commit();
}
