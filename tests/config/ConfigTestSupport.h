// What the varnell-config tests share: running the real varnell-config and varnell-host from
// the build's bin folder as child processes (bounded, event-driven waits; the child inherits
// the test's temporary home), the fixture files, the settings file's bytes, and reading the
// settings back the way the plug-in does: the real module's Init, then its dialog, whose
// controls show what Init read.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <ostream>

struct Ran {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
    QStringList Lines() const;
};

std::ostream& operator<<(std::ostream& os, const Ran& ran);

// Runs program (a file in the bin folder) with the arguments, writes input to its standard
// input and closes it.
Ran RunProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {},
               int timeoutMs = 60000);
inline Ran RunConfig(const QStringList& arguments, const QByteArray& input = {}) {
    return RunProgram(QStringLiteral("varnell-config"), arguments, input);
}

QString BinPath(const QString& program);
QString Fixture(const QString& name);

// One copy per file, not inline: the settings tests' helpers, in the same test library, give
// kPluginFile another value.
const QString kApp = QStringLiteral("Lumetra");
const QString kPluginFile = QStringLiteral("Varnell.out.so");

// The settings file of an application in the test's home, its bytes (empty when absent).
QString SettingsFile(const QString& app = kApp);
QByteArray SettingsBytes(const QString& app = kApp);
void WriteFile(const QString& path, const QByteArray& bytes);

// `varnell-host run` with `store set APP SECTION KEY VALUE` (the value as a script word).
void StoreSet(const QString& key, const QString& scriptValue, const QString& app = kApp,
              const QString& pluginFile = kPluginFile);
// `varnell-host run` with `store get APP SECTION KEY`: the quoted value, or "absent".
QString StoreGet(const QString& key, const QString& app = kApp,
                 const QString& pluginFile = kPluginFile);

// What the plug-in reads: Init of the real module (registered in the test's home), then its
// configuration dialog, which shows the driver's settings; the dialog is cancelled and Term
// is not called, so nothing is written.
struct PluginView {
    bool initFailed = false;
    int initError = 0;
    bool dialogShown = false;
    QString server;
    QString port;
    QString password;
    bool delayedStart = false;
    QList<QStringList> rows;  // name, group address, type, DMX channel, as the list shows them
};
PluginView ReadThroughPlugin(const QString& app = kApp, const QString& pluginFile = kPluginFile);

// A session of the real module in this process, as a host or the bridge holds one: Init at
// construction (fails the current test when it fails), Term on request.
class PluginSession {
  public:
    explicit PluginSession(const QString& app = kApp, const QString& pluginFile = kPluginFile);
    ~PluginSession();
    // The error number Term ended with, 0 when it succeeded.
    int Term();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A row of the dialog's list.
QStringList Row(const QString& name, const QString& address, const QString& type, int channel);
