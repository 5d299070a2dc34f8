#include "settings/SaveSettings.h"

#include "model/NumericText.h"
#include "settings/PasswordProtection.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsText.h"

namespace {

// Each value is written only when the file does not already hold it in a text that reads as
// it: a value the session did not change keeps its text as the user wrote it ("7003.5",
// "false"), and a session that changed nothing leaves the file untouched.
class Writer {
  public:
    explicit Writer(SettingsSection& store) : store_(store) {}

    void Text(const QString& key, const QString& value) {
        if (store_.Read(key) != value)
            store_.Write(key, value);
    }
    void Number(const QString& key, std::int32_t value) {
        const std::optional<QString> stored = store_.Read(key);
        std::int32_t read = 0;
        if (stored && ParseIntegerText(*stored, &read) == IntegerText::Ok && read == value)
            return;
        store_.Write(key, DecimalText(number_, value));
    }
    void Boolean(const QString& key, bool value) {
        const std::optional<QString> stored = store_.Read(key);
        if (stored && BooleanText(*stored) == value)
            return;
        store_.Write(key, value ? QStringLiteral("True") : QStringLiteral("False"));
    }
    // A stored protected form of the same password stays: no new nonce for an unchanged
    // password, while a plain-text one is replaced by its protected form.
    void Password(const QString& key, const QString& password) {
        const std::optional<QString> stored = store_.Read(key);
        if (stored && IsProtectedFormOf(*stored, password))
            return;
        store_.Write(key, ProtectPassword(password));
    }

  private:
    SettingsSection& store_;
    QString number_;
};

}  // namespace

void SaveSettings(const QString& AppTitle, const QString& PluginFile,
                  const PluginConfiguration& values) {
    const PluginSettings& settings = values.Settings;
    SettingsSection store(AppTitle, QStringLiteral("Plugins\\") + PluginFile);
    Writer write(store);

    write.Text(QStringLiteral("Server"), settings.Server);
    write.Number(QStringLiteral("Port"), settings.Port);
    write.Password(QStringLiteral("PW"), settings.Password);
    write.Boolean(QStringLiteral("DelayedStart"), settings.DelayedStart);
    const std::int32_t count = values.Devices.UpperBound();
    write.Number(QStringLiteral("EntryCount"), count);
    QString key;
    for (std::int32_t k = 1; k <= count; ++k) {
        const VarnellDevice& device = values.Devices[k];
        write.Text(DeviceKey(key, u"EntryName_", k), device.Name);
        write.Number(DeviceKey(key, u"EntryGroupAddress_", k), device.GroupAddress);
        write.Number(DeviceKey(key, u"EntryType_", k), device.Type);
        write.Number(DeviceKey(key, u"EntryDMXAddress_", k), device.DMXChannel);
    }
    store.Commit();
}
