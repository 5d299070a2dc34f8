#include "tests/settings/SettingsTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "settings/SaveSettings.h"
#include "settings/SettingsStore.h"

DeviceTable Fields::MarkerTable() {
    DeviceTable table(2);
    table.Edit(1) = Device(QStringLiteral("marker one"), 77, 1, 77, 77);
    table.Edit(2) = Device(QStringLiteral("marker two"), 88, 0, 88, 88);
    return table;
}

VarnellDevice Device(const QString& name, std::int32_t groupAddress, std::int32_t type,
                     std::int32_t channel, std::int32_t lastSendVal) {
    VarnellDevice d;
    d.Name = name;
    d.GroupAddress = groupAddress;
    d.Type = type;
    d.DMXChannel = channel;
    d.LastSendVal = lastSendVal;
    return d;
}

void SettingsTest::Store(std::initializer_list<std::pair<QString, QString>> values,
                         const QString& app, const QString& section) {
    SettingsSection store(app, section);
    for (const auto& [key, value] : values)
        store.Write(key, value);
    store.Commit();
}

std::optional<QString> SettingsTest::Stored(const QString& key, const QString& app,
                                            const QString& section) {
    return SettingsSection(app, section).Read(key);
}

QString SettingsTest::StoreFile(const QString& app) {
    return SettingsSection::FilePath(app);
}

QByteArray SettingsTest::FileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

PluginConfiguration Fields::Values() const {
    PluginConfiguration values;
    values.Settings.Server = Server;
    values.Settings.Port = Port;
    values.Settings.Password = Password;
    values.Settings.PasswordUnreadable = PasswordUnreadable;
    values.Settings.DelayedStart = DelayedStart;
    values.Settings.MaxTelegramsPerSecond = MaxTelegramsPerSecond;
    values.Devices = Devices;
    return values;
}

void Fields::Take(PluginConfiguration values) {
    Server = std::move(values.Settings.Server);
    Port = values.Settings.Port;
    Password = std::move(values.Settings.Password);
    PasswordUnreadable = std::move(values.Settings.PasswordUnreadable);
    DelayedStart = values.Settings.DelayedStart;
    MaxTelegramsPerSecond = values.Settings.MaxTelegramsPerSecond;
    Devices = std::move(values.Devices);
}

std::optional<PluginError> SettingsTest::Load(Fields& fields) {
    ConfigurationLoad load = LoadSettings(kApp, kPluginFile, fields.Values());
    fields.Take(std::move(load.Values));
    return load.Error;
}

std::optional<PluginError> SettingsTest::Save(Fields& fields) {
    try {
        SaveSettings(kApp, kPluginFile, fields.Values());
    } catch (const PluginError& e) {
        return e;
    }
    return std::nullopt;
}

QStringList EntriesBelow(const QString& dir) {
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(dir).relativeFilePath(it.next());
    entries.sort();
    return entries;
}
