#include "tests/faults/ModuleFaultSupport.h"

#include <QFile>

#include "settings/SettingsStore.h"

void ModuleFaultTest::Store(std::initializer_list<std::pair<QString, QString>> values,
                            const QString& section) {
    SettingsSection store(kApp, section);
    for (const auto& [key, value] : values)
        store.Write(key, value);
    store.Commit();
}

void ModuleFaultTest::StoreLink(quint16 port, const std::vector<StoredDevice>& devices) {
    SettingsSection store(kApp, kSection);
    store.Write(QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
    store.Write(QStringLiteral("Port"), QString::number(port));
    store.Write(QStringLiteral("DelayedStart"), QStringLiteral("False"));
    store.Write(QStringLiteral("EntryCount"), QString::number(devices.size()));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const QString k = QString::number(i + 1);
        store.Write(QStringLiteral("EntryName_") + k, QStringLiteral("Device ") + k);
        store.Write(QStringLiteral("EntryGroupAddress_") + k,
                    QString::number(devices[i].groupAddress));
        store.Write(QStringLiteral("EntryType_") + k, QString::number(devices[i].type));
        store.Write(QStringLiteral("EntryDMXAddress_") + k, QString::number(devices[i].channel));
    }
    store.Commit();
}

QString ModuleFaultTest::StoreFile() {
    return SettingsSection::FilePath(kApp);
}

QByteArray ModuleFaultTest::FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString Description(const CallResult& r) {
    return QString::fromStdU16String(r.error.description);
}
