#include "settings/SaveSettings.h"

#include <QFileInfo>
#include <optional>

#include "model/NumericText.h"
#include "settings/LoadSettings.h"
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

// Device k's four keys.
void WriteDevice(Writer& write, QString& key, std::int32_t k, const VarnellDevice& device) {
    write.Text(DeviceKey(key, u"EntryName_", k), device.Name);
    write.Number(DeviceKey(key, u"EntryGroupAddress_", k), device.GroupAddress);
    write.Number(DeviceKey(key, u"EntryType_", k), device.Type);
    write.Number(DeviceKey(key, u"EntryDMXAddress_", k), device.DMXChannel);
}

void WriteDevices(Writer& write, const DeviceTable& devices) {
    const std::int32_t count = devices.UpperBound();
    write.Number(QStringLiteral("EntryCount"), count);
    QString key;
    for (std::int32_t k = 1; k <= count; ++k)
        WriteDevice(write, key, k, devices[k]);
}

// What the store holds now, read as LoadSettings reads it (the same defaults for absent
// keys), one setting at a time; nullopt for a value LoadSettings would refuse, and for every
// setting of a file that is gone, so that the session's value is written then.
class StoredNow {
  public:
    StoredNow(const SettingsSection& store, bool fileExists) : store_(store), exists_(fileExists) {}

    std::optional<QString> Server() const {
        if (!exists_)
            return std::nullopt;
        return store_.Read(QStringLiteral("Server"), DefaultServer());
    }
    std::optional<std::int32_t> Port() const {
        return Number(QStringLiteral("Port"), kDefaultPort);
    }
    std::optional<QString> Password() const {
        if (!exists_)
            return std::nullopt;
        return UnprotectPassword(store_.Read(QStringLiteral("PW"), QString()));
    }
    std::optional<bool> DelayedStart() const {
        if (!exists_)
            return std::nullopt;
        const std::optional<QString> stored = store_.Read(QStringLiteral("DelayedStart"));
        return stored ? BooleanText(*stored) : std::optional<bool>(kDefaultDelayedStart);
    }

    enum class Table {
        Unreadable,    // a key LoadSettings would refuse, or no file
        Differs,       // reads as another table
        Same,          // reads as the table, some key absent (its default)
        SameEveryKey,  // every key present and reading as the table
    };
    // The stored table compared with devices, by the fields the store holds.
    Table CompareTable(const DeviceTable& devices) const {
        if (!exists_)
            return Table::Unreadable;
        bool absent = false;
        const std::optional<std::int32_t> count = Number(QStringLiteral("EntryCount"), 0, &absent);
        if (!count || *count < 0 || *count > DeviceTable::kMaxUpperBound)
            return Table::Unreadable;
        bool same = *count == devices.UpperBound();
        QString key;
        // Read to the end even after a difference: a damaged key anywhere makes the table
        // unreadable, not different.
        for (std::int32_t k = 1; k <= *count; ++k) {
            const std::optional<QString> name = store_.Read(DeviceKey(key, u"EntryName_", k));
            absent = absent || !name;
            const std::optional<std::int32_t> address =
                Number(DeviceKey(key, u"EntryGroupAddress_", k), 0, &absent);
            const std::optional<std::int32_t> type =
                Number(DeviceKey(key, u"EntryType_", k), kDefaultDeviceType, &absent);
            const std::optional<std::int32_t> channel =
                Number(DeviceKey(key, u"EntryDMXAddress_", k), kDefaultDeviceChannel, &absent);
            if (!address || !type || !channel)
                return Table::Unreadable;
            if (same) {
                const VarnellDevice& d = devices[k];
                same = name.value_or(QString()) == d.Name && *address == d.GroupAddress &&
                       *type == d.Type && *channel == d.DMXChannel;
            }
        }
        if (!same)
            return Table::Differs;
        return absent ? Table::Same : Table::SameEveryKey;
    }

  private:
    std::optional<std::int32_t> Number(const QString& key, std::int32_t absentValue,
                                       bool* absent = nullptr) const {
        if (!exists_)
            return std::nullopt;
        const std::optional<QString> stored = store_.Read(key);
        if (!stored) {
            if (absent)
                *absent = true;
            return absentValue;
        }
        std::int32_t value = 0;
        if (ParseIntegerText(*stored, &value) != IntegerText::Ok)
            return std::nullopt;
        return value;
    }

    const SettingsSection& store_;
    const bool exists_;
};

// The session's value of a setting is written when the session changed it, or when the
// store still holds what Init read (or a value that cannot be read); otherwise another
// program changed it since Init, and that edit stays.
template <class T, class ReadStored>
bool SessionValueGoes(const T& session, const T& loaded, ReadStored readStored) {
    if (session != loaded)
        return true;
    const std::optional<T> stored = readStored();
    return !stored || *stored == loaded;
}

// The tables as the store holds them: LastSendVal is not stored.
bool SameStoredTable(const DeviceTable& a, const DeviceTable& b) {
    if (a.UpperBound() != b.UpperBound())
        return false;
    for (std::int32_t k = 1; k <= a.UpperBound(); ++k) {
        if (a[k].Name != b[k].Name || a[k].GroupAddress != b[k].GroupAddress ||
            a[k].Type != b[k].Type || a[k].DMXChannel != b[k].DMXChannel)
            return false;
    }
    return true;
}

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
    WriteDevices(write, values.Devices);
    store.Commit();
}

void SaveSettings(const QString& AppTitle, const QString& PluginFile,
                  const PluginConfiguration& session, const PluginConfiguration& loaded) {
    const PluginSettings& now = session.Settings;
    const PluginSettings& was = loaded.Settings;
    SettingsSection store(AppTitle, QStringLiteral("Plugins\\") + PluginFile);
    const StoredNow stored(store, QFileInfo::exists(SettingsSection::FilePath(AppTitle)));
    Writer write(store);

    // Each setting's keys are read before any of them is written (a read sees the writes
    // not yet committed), and no two settings share a key.
    if (SessionValueGoes(now.Server, was.Server, [&] { return stored.Server(); }))
        write.Text(QStringLiteral("Server"), now.Server);
    if (SessionValueGoes(now.Port, was.Port, [&] { return stored.Port(); }))
        write.Number(QStringLiteral("Port"), now.Port);
    if (SessionValueGoes(now.Password, was.Password, [&] { return stored.Password(); }))
        write.Password(QStringLiteral("PW"), now.Password);
    if (SessionValueGoes(now.DelayedStart, was.DelayedStart, [&] { return stored.DelayedStart(); }))
        write.Boolean(QStringLiteral("DelayedStart"), now.DelayedStart);

    if (!SameStoredTable(session.Devices, loaded.Devices)) {
        WriteDevices(write, session.Devices);
    } else {
        switch (stored.CompareTable(loaded.Devices)) {
            case StoredNow::Table::Differs:       // another program's table stays
            case StoredNow::Table::SameEveryKey:  // every key already reads as the table
                break;
            case StoredNow::Table::Same:  // absent keys get written, as they always were
            case StoredNow::Table::Unreadable:
                WriteDevices(write, session.Devices);
                break;
        }
    }
    store.Commit();
}
