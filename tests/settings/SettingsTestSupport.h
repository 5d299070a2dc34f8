// Shared pieces of the settings tests: a fresh temporary XDG home per test, a holder for the
// driver fields that LoadSettings/SaveSettings work on, and raw access to the store and file.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "model/DeviceTable.h"
#include "model/PluginError.h"
#include "settings/LoadSettings.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempHome.h"

inline const QString kApp = QStringLiteral("Lumetra");
inline const QString kPluginFile = QStringLiteral("Varnell.out");
inline const QString kSection = QStringLiteral("Plugins\\Varnell.out");

// The driver fields that the settings hold, starting from values no load or default would
// produce, so a test can tell "left alone" from "loaded".
struct Fields {
    QString Server = QStringLiteral("untouched-server");
    std::int32_t Port = -12345;
    QString Password = QStringLiteral("untouched-password");
    QString PasswordUnreadable;
    bool DelayedStart = false;
    DeviceTable Devices = MarkerTable();
    std::int32_t MaxTelegramsPerSecond = -777;

    // The fields as the configuration a load starts from and a save writes, and back.
    PluginConfiguration Values() const;
    void Take(PluginConfiguration values);

    // Two devices that no stored table in these tests holds.
    static DeviceTable MarkerTable();
};

VarnellDevice Device(const QString& name, std::int32_t groupAddress, std::int32_t type,
                     std::int32_t channel, std::int32_t lastSendVal);

class SettingsTest : public ::testing::Test {
  protected:
    // Writes raw values into the plug-in's section, as a settings editor would.
    static void Store(std::initializer_list<std::pair<QString, QString>> values,
                      const QString& app = kApp, const QString& section = kSection);
    static std::optional<QString> Stored(const QString& key, const QString& app = kApp,
                                         const QString& section = kSection);
    static QString StoreFile(const QString& app = kApp);
    static QByteArray FileBytes(const QString& path);

    // Runs LoadSettings / SaveSettings and returns the PluginError it threw, if any.
    static std::optional<PluginError> Load(Fields& fields);
    static std::optional<PluginError> Save(Fields& fields);

    TempHome home_;
};

// Every entry below dir, recursively, relative to it.
QStringList EntriesBelow(const QString& dir);
