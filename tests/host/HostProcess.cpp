#include "tests/host/HostProcess.h"

#include <QProcessEnvironment>
#include <cstdlib>

#include "tests/support/WaitFor.h"

QString BinDir() {
    const char* dir = std::getenv("VARNELL_BIN_DIR");
    return dir ? QString::fromLocal8Bit(dir) : QString();
}

QString HostPath() {
    return BinDir() + "/varnell-host";
}

QString BuiltModulePath() {
    return BinDir() + "/Varnell.out.so";
}

void SetUpHost(QProcess& process, const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setProgram(HostPath());
    process.setArguments(arguments);
}

QStringList SplitLines(const QByteArray& output) {
    QStringList lines = QString::fromUtf8(output).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

HostResult RunHost(const QStringList& arguments, const QByteArray& input, int timeoutMs) {
    QProcess process;
    SetUpHost(process, arguments);
    process.start();
    HostResult result;
    WaitFor([&] { return process.state() != QProcess::Starting; }, timeoutMs);
    if (process.error() == QProcess::FailedToStart) {
        result.errors = process.errorString();
        return result;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    result.finished = WaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!result.finished) {
        process.kill();
        WaitFor([&] { return process.state() == QProcess::NotRunning; }, 5000);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.lines = SplitLines(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}
