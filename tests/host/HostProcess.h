// Runs the real varnell-host from the build's bin directory (VARNELL_BIN_DIR) as a child
// process with bounded, event-driven waits. The child inherits the test's temporary home and
// runs Qt on the offscreen platform.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <ostream>

struct HostResult {
    bool finished = false;  // false: it did not end in time and was killed
    int exitCode = -1;
    QStringList lines;  // standard output, one entry per line
    QString errors;     // standard error
};

QString BinDir();
QString HostPath();
// The module in BinDir(). (Named apart from DriverHarness's ModulePath: one test library
// holds both.)
QString BuiltModulePath();

// Prepares a QProcess for varnell-host (program and environment); not started.
void SetUpHost(QProcess& process, const QStringList& arguments);

// Runs varnell-host with the arguments, writes input to its standard input and closes it,
// and waits up to timeoutMs for it to end.
HostResult RunHost(const QStringList& arguments, const QByteArray& input = {},
                   int timeoutMs = 30000);

// Splits output into lines (the last line break ends the last line).
QStringList SplitLines(const QByteArray& output);

// Readable failure messages for QString values in test expectations.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
