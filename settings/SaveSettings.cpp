#include "settings/SaveSettings.h"

#include <functional>
#include <optional>

#include "model/NumericText.h"
#include "model/PluginError.h"
#include "settings/PasswordProtection.h"
#include "settings/SettingsLayout.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsText.h"

namespace {

using namespace layout;

// Each value is written only when the file does not already hold it in a text that reads as
// it: a value the session did not change keeps its text as the user wrote it ("7003.5",
// "false").
class Writer {
  public:
    explicit Writer(SettingsSection& store) : store_(store) {}

    void Text(const QString& key, const QString& value) {
        const std::optional<QStringView> stored = store_.ReadInto(key, stored_);
        if (!stored || *stored != value)
            store_.Write(key, value);
    }
    void Number(const QString& key, std::int32_t value) {
        const std::optional<QStringView> stored = store_.ReadInto(key, stored_);
        std::int32_t read = 0;
        if (stored && StoredInteger(*stored, &read) == IntegerText::Ok && read == value)
            return;
        store_.Write(key, DecimalText(number_, value));
    }
    void Boolean(const QString& key, bool value) {
        const std::optional<QStringView> stored = store_.ReadInto(key, stored_);
        if (stored && BooleanText(*stored) == value)
            return;
        store_.Write(key, value ? QStringLiteral("True") : QStringLiteral("False"));
    }
    // A stored protected form of the same password stays: no new nonce for an unchanged
    // password, while a plain-text one is replaced by its protected form. A password that
    // cannot be protected (the key file is unusable) is not written; the error is kept for
    // the caller to raise once the rest is saved.
    void Password(const QString& password) {
        const std::optional<QString> stored = store_.Read(kPassword);
        if (stored && IsProtectedFormOf(*stored, password))
            return;
        try {
            store_.Write(kPassword, ProtectPassword(password));
        } catch (PluginError& e) {
            passwordFailure_ = std::move(e);
        }
    }
    std::optional<PluginError>& PasswordFailure() { return passwordFailure_; }

    void Device(std::int32_t k, const VarnellDevice& device) {
        Text(DeviceKey(key_, kEntryName, k), device.Name);
        Number(DeviceKey(key_, kEntryGroupAddress, k), device.GroupAddress);
        Number(DeviceKey(key_, kEntryType, k), device.Type);
        Number(DeviceKey(key_, kEntryDMXAddress, k), device.DMXChannel);
    }
    void Devices(const DeviceTable& devices) {
        const std::int32_t count = devices.UpperBound();
        Number(kEntryCount, count);
        for (std::int32_t k = 1; k <= count; ++k)
            Device(k, devices[k]);
    }

  private:
    SettingsSection& store_;
    QString number_;
    QString key_;
    QString stored_;  // the stored value of the key at hand
    std::optional<PluginError> passwordFailure_;
};

// Whether what the store holds reads as `loaded`, read as Init reads it; a value Init would
// refuse reads as nothing loaded.
template <class T, class Read>
bool StillAsLoaded(Read read, const T& loaded) {
    try {
        return read() == loaded;
    } catch (const PluginError&) {
        return false;
    }
}

// How the stored table reads beside table, device by device as Init reads it; a damaged key
// reads as another table. Stops at the first difference.
enum class StoredTable { Other, SameSomeKeyAbsent, SameEveryKey };
StoredTable CompareStoredTable(const SettingsSection& current, const StoredReader& stored,
                               const DeviceTable& table) {
    try {
        bool absent = !current.Read(kEntryCount).has_value();
        const std::int32_t count = stored.EntryCount();
        if (count != table.UpperBound())
            return StoredTable::Other;
        VarnellDevice device;
        for (std::int32_t k = 1; k <= count; ++k) {
            stored.Device(k, device, &absent);
            if (!SameStoredDevice(device, table[k]))
                return StoredTable::Other;
        }
        return absent ? StoredTable::SameSomeKeyAbsent : StoredTable::SameEveryKey;
    } catch (const PluginError&) {
        return StoredTable::Other;
    }
}

// How much of the session a save writes: everything (the plain save), everything again for
// a file that is gone (Term's merge), or setting by setting (Term's merge).
enum class Mode { Whole, Again, Merge };

// The session's password, where it is to be written: when the session set it, and by the
// plain save. Otherwise a password that could not be read is kept byte for byte, and no key
// is made for it; Term's merge replaces a plain-text one that the store still holds by its
// protected form (one that cannot be protected then stays as it is), and writes the password
// into a file that is gone unless it is empty (an absent "PW" reads as empty).
void WritePassword(Writer& write, const SettingsSection& store, const PluginSettings& session,
                   Mode mode) {
    if (session.PasswordChanged || (mode == Mode::Whole && session.PasswordUnreadable.isEmpty())) {
        write.Password(session.Password);
        return;
    }
    if (!session.PasswordUnreadable.isEmpty())
        return;
    if (mode == Mode::Again) {
        if (!session.Password.isEmpty())
            write.Password(session.Password);
        return;
    }
    const std::optional<QString> stored = store.Read(kPassword);
    if (stored && !IsProtectedForm(*stored) && *stored == session.Password) {
        write.Password(session.Password);
        write.PasswordFailure().reset();
    }
}

// Everything the session holds, each key unless it already reads as the value.
void WriteWhole(Writer& write, const SettingsSection& store, const PluginConfiguration& values,
                Mode mode) {
    const PluginSettings& settings = values.Settings;
    write.Text(kServer, settings.Server);
    write.Number(kPort, settings.Port);
    WritePassword(write, store, settings, mode);
    write.Boolean(kDelayedStart, settings.DelayedStart);
    write.Devices(values.Devices);
}

// Term's merge, decided on the file as the commit found it (under its lock).
void DecideMerge(SettingsSection& current, const PluginConfiguration& session,
                 const PluginConfiguration& loaded, Writer& write) {
    if (!current.FileExists()) {
        // A file removed while the session ran is written again in whole: losing the file
        // must not lose the settings the session holds.
        WriteWhole(write, current, session, Mode::Again);
        return;
    }
    const StoredReader stored(current);
    const PluginSettings& now = session.Settings;
    const PluginSettings& was = loaded.Settings;
    // A setting the session changed is written; one it did not is written only where the
    // file still reads as what Init read, which adds only the keys that are absent (each
    // Writer call skips a key that already reads as the value). Anything else there is
    // another program's, valid or not, and stays.
    if (now.Server != was.Server || StillAsLoaded([&] { return stored.Server(); }, was.Server))
        write.Text(kServer, now.Server);
    if (now.Port != was.Port || StillAsLoaded([&] { return stored.Port(); }, was.Port))
        write.Number(kPort, now.Port);
    WritePassword(write, current, now, Mode::Merge);
    if (now.DelayedStart != was.DelayedStart ||
        StillAsLoaded([&] { return stored.DelayedStart(); }, was.DelayedStart))
        write.Boolean(kDelayedStart, now.DelayedStart);
    // The table is one whole.
    if (!SameStoredTable(session.Devices, loaded.Devices) ||
        CompareStoredTable(current, stored, loaded.Devices) == StoredTable::SameSomeKeyAbsent)
        write.Devices(session.Devices);
}

void Commit(SettingsSection& store, SettingsSection::CommitWatcher* watcher,
            const std::function<void(SettingsSection&, Writer&)>& decide) {
    std::optional<PluginError> passwordFailure;
    store.SetCommitWatcher(watcher);
    store.Commit([&](SettingsSection& current) {
        Writer write(current);
        decide(current, write);
        passwordFailure = std::move(write.PasswordFailure());
    });
    // A password that could not be protected fails the call once the rest is saved.
    if (passwordFailure)
        throw std::move(*passwordFailure);
}

}  // namespace

void SaveSettings(const QString& AppTitle, const QString& PluginFile,
                  const PluginConfiguration& values) {
    SettingsSection store(AppTitle, Section(PluginFile));
    Commit(store, nullptr, [&](SettingsSection& current, Writer& write) {
        WriteWhole(write, current, values, Mode::Whole);
        // All or nothing: a password that cannot be protected leaves the file as it was.
        if (write.PasswordFailure())
            throw std::move(*write.PasswordFailure());
    });
}

void SaveSettings(const QString& AppTitle, const QString& PluginFile,
                  const PluginConfiguration& session, const PluginConfiguration& loaded,
                  SettingsSection::CommitWatcher* watcher) {
    SettingsSection store(AppTitle, Section(PluginFile));
    Commit(store, watcher, [&](SettingsSection& current, Writer& write) {
        DecideMerge(current, session, loaded, write);
    });
}
