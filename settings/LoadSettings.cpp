#include "settings/LoadSettings.h"

#include <QStringView>

#include "model/NumericText.h"
#include "model/PluginError.h"
#include "runtime/ErrorInfo.h"
#include "settings/PasswordProtection.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsText.h"

namespace {

const QString kWholeNumber = QStringLiteral("a whole number from -2147483648 to 2147483647");

// A stored value that reads but cannot be used ends the load with its error number and a
// description that lets the user mend the file: where the value is, what it holds and what
// would be allowed.
[[noreturn]] void RaiseInvalid(std::int32_t number, const SettingsSection& store,
                               const QString& key, const QString& value, const QString& fault,
                               const QString& allowed) {
    // A long value is cut: the message names the line anyway.
    constexpr qsizetype kShown = 60;
    const QString shown =
        value.size() > kShown ? value.left(kShown) + QStringLiteral("...") : value;
    RaiseError(number, QStringLiteral("%1: %2 holds \"%3\", which %4; allowed: %5")
                           .arg(QString::fromStdU16String(rt::StandardDescription(number)),
                                store.Where(key), shown, fault, allowed));
}

std::int32_t ReadNumber(const SettingsSection& store, const QString& key, std::int32_t absent,
                        const QString& allowed = kWholeNumber) {
    const auto text = store.Read(key);
    if (!text)
        return absent;
    std::int32_t value = 0;
    switch (ParseIntegerText(*text, &value)) {
        case IntegerText::Ok:
            return value;
        case IntegerText::NotNumeric:
            RaiseInvalid(rt::err::kTypeMismatch, store, key, *text,
                         QStringLiteral("is not a number"), allowed);
        case IntegerText::OutOfRange:
            RaiseInvalid(rt::err::kOverflow, store, key, *text,
                         QStringLiteral("is outside the range of 32-bit whole numbers"), allowed);
    }
    RaiseError(rt::err::kTypeMismatch);
}

// "True" or "False" in any letter case, or a number: 0 is False, any other number True.
// Blanks at both ends are ignored, as for a number.
bool ReadBoolean(const SettingsSection& store, const QString& key, bool absent) {
    const auto stored = store.Read(key);
    if (!stored)
        return absent;
    const std::optional<bool> value = BooleanText(*stored);
    if (!value) {
        RaiseInvalid(rt::err::kTypeMismatch, store, key, *stored,
                     QStringLiteral("is neither True, False nor a number"),
                     QStringLiteral("True or False (in any letter case), or a number: 0 for "
                                    "False, any other for True"));
    }
    return *value;
}

// A number of telegrams a second: absent or 0 for no limit; a negative one is refused.
std::int32_t ReadRate(const SettingsSection& store, const QString& key) {
    const QString allowed =
        QStringLiteral("0 for no limit, or telegrams a second from 1 to 2147483647");
    const std::int32_t rate = ReadNumber(store, key, 0, allowed);
    if (rate < 0) {
        RaiseInvalid(rt::err::kInvalidProcedureCall, store, key, store.Read(key, {}),
                     QStringLiteral("is negative"), allowed);
    }
    return rate;
}

// Reads into values key by key; throws PluginError at a damaged key.
void ReadInto(const QString& AppTitle, const QString& PluginFile, PluginConfiguration& values) {
    PluginSettings& settings = values.Settings;
    const SettingsSection store(AppTitle, QStringLiteral("Plugins\\") + PluginFile);

    settings.Server = store.Read(QStringLiteral("Server"), DefaultServer());
    settings.Port = ReadNumber(store, QStringLiteral("Port"), kDefaultPort);
    settings.Password = UnprotectPassword(store.Read(QStringLiteral("PW"), QString()));
    settings.DelayedStart =
        ReadBoolean(store, QStringLiteral("DelayedStart"), kDefaultDelayedStart);
    settings.MaxTelegramsPerSecond = ReadRate(store, QStringLiteral("MaxTelegramsPerSecond"));
    const QString countKey = QStringLiteral("EntryCount");
    const std::int32_t count = ReadNumber(store, countKey, 0);
    // Refused before the old table goes.
    const QString allowedCount =
        QStringLiteral("a device count from 0 to %1").arg(DeviceTable::kMaxUpperBound);
    if (count < 0) {
        RaiseInvalid(rt::err::kSubscriptOutOfRange, store, countKey, store.Read(countKey, {}),
                     QStringLiteral("is negative"), allowedCount);
    }
    if (count > DeviceTable::kMaxUpperBound) {
        RaiseInvalid(rt::err::kOutOfMemory, store, countKey, store.Read(countKey, {}),
                     QStringLiteral("is more devices than the table holds (at most %1)")
                         .arg(DeviceTable::kMaxUpperBound),
                     allowedCount);
    }
    values.Devices = DeviceTable(count);

    QString key;
    for (std::int32_t k = 1; k <= count; ++k) {
        VarnellDevice& device = values.Devices.Edit(k);
        device.Name = store.Read(DeviceKey(key, u"EntryName_", k), QString());
        device.GroupAddress = ReadNumber(store, DeviceKey(key, u"EntryGroupAddress_", k), 0);
        device.Type = ReadNumber(store, DeviceKey(key, u"EntryType_", k), kDefaultDeviceType);
        device.DMXChannel =
            ReadNumber(store, DeviceKey(key, u"EntryDMXAddress_", k), kDefaultDeviceChannel);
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
