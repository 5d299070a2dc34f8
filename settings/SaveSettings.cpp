#include "settings/SaveSettings.h"

#include "settings/PasswordProtection.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsText.h"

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
    QString key;
    QString value;
    for (std::int32_t k = 1; k <= count; ++k) {
        const VarnellDevice& device = fields.Devices[k];
        store.Write(DeviceKey(key, u"EntryName_", k), device.Name);
        store.Write(DeviceKey(key, u"EntryGroupAddress_", k),
                    DecimalText(value, device.GroupAddress));
        store.Write(DeviceKey(key, u"EntryType_", k), DecimalText(value, device.Type));
        store.Write(DeviceKey(key, u"EntryDMXAddress_", k), DecimalText(value, device.DMXChannel));
    }
    store.Commit();
}
