#include "settings/LoadSettings.h"

#include <QStringView>

#include "model/NumericText.h"
#include "model/PluginError.h"
#include "runtime/ErrorInfo.h"
#include "settings/PasswordProtection.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsText.h"

namespace {

std::int32_t ReadNumber(const SettingsSection& store, const QString& key, std::int32_t absent) {
    const auto text = store.Read(key);
    if (!text)
        return absent;
    std::int32_t value = 0;
    switch (ParseIntegerText(*text, &value)) {
        case IntegerText::Ok:
            return value;
        case IntegerText::NotNumeric:
            RaiseError(rt::err::kTypeMismatch);
        case IntegerText::OutOfRange:
            RaiseError(rt::err::kOverflow);
    }
    RaiseError(rt::err::kTypeMismatch);
}

// "True" or "False" in any letter case, or a number: 0 is False, any other number True.
// Blanks at both ends are ignored, as for a number.
bool ReadBoolean(const SettingsSection& store, const QString& key, bool absent) {
    const auto stored = store.Read(key);
    if (!stored)
        return absent;
    const QStringView text = TrimBlanks(*stored);
    if (text.compare(u"True", Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(u"False", Qt::CaseInsensitive) == 0)
        return false;
    const auto number = ParseNumericText(text);
    if (!number)
        RaiseError(rt::err::kTypeMismatch);
    return *number != 0.0;
}

}  // namespace

void LoadSettings(const QString& AppTitle, const QString& PluginFile, SettingsFields fields) {
    const SettingsSection store(AppTitle, QStringLiteral("Plugins\\") + PluginFile);

    fields.Server = store.Read(QStringLiteral("Server"), QStringLiteral("localhost"));
    fields.Port = ReadNumber(store, QStringLiteral("Port"), 7003);
    fields.Password = UnprotectPassword(store.Read(QStringLiteral("PW"), QString()));
    fields.DelayedStart = ReadBoolean(store, QStringLiteral("DelayedStart"), true);
    const std::int32_t count = ReadNumber(store, QStringLiteral("EntryCount"), 0);
    // The constructor refuses a negative (9) or too large (7) count before the old table goes.
    fields.Devices = DeviceTable(count);

    QString key;
    for (std::int32_t k = 1; k <= count; ++k) {
        VarnellDevice& device = fields.Devices.Edit(k);
        device.Name = store.Read(DeviceKey(key, u"EntryName_", k), QString());
        device.GroupAddress = ReadNumber(store, DeviceKey(key, u"EntryGroupAddress_", k), 0);
        device.Type = ReadNumber(store, DeviceKey(key, u"EntryType_", k), typeDimmer);
        device.DMXChannel = ReadNumber(store, DeviceKey(key, u"EntryDMXAddress_", k), 1);
        device.LastSendVal = -1;
    }
}
