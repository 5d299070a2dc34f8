// Shared pieces of the fault tests that drive the real plug-in module by name, as the host
// does: a fresh home with the module registered, and the stored settings that point the
// driver at a loopback server.
//
// Ownership: the fixture owns its temporary home and its message-box answerer; drivers and
// servers belong to the test body. Each test case runs in its own process (TestMain), so the
// module's one socket starts closed.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/DriverHarness.h"
#include "tests/faults/FaultServer.h"
#include "tests/support/TempHome.h"

// One copy per file, not inline: the settings tests' helpers, in the same test library, give
// kSection another value.
const QString kApp = QStringLiteral("Lumetra");
const QString kFile = QStringLiteral("Varnell.out.so");
const QString kSection = QStringLiteral("Plugins\\Varnell.out.so");

struct StoredDevice {
    std::int32_t groupAddress;
    std::int32_t type;  // 0 dimmer, 1 switch
    std::int32_t channel;
};

class ModuleFaultTest : public ::testing::Test {
  protected:
    void SetUp() override { RegisterModule(); }

    // Writes raw values into the plug-in's section (or another one), as an editor would.
    static void Store(std::initializer_list<std::pair<QString, QString>> values,
                      const QString& section = kSection);
    // Settings for a driver that connects to 127.0.0.1:port at once (DelayedStart off),
    // with the given devices named "Device k".
    static void StoreLink(quint16 port, const std::vector<StoredDevice>& devices);
    static QString StoreFile();
    static QByteArray FileBytes(const QString& path);

    TempHome home_;
    BoxAnswerer boxes_;
};

QString Description(const CallResult& r);
