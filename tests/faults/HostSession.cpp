#include "tests/faults/HostSession.h"

#include "tests/host/HostProcess.h"
#include "tests/support/WaitFor.h"

HostSession::HostSession() {
    SetUpHost(process_, {"run"});
    process_.start();
}

HostSession::~HostSession() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        WaitFor([&] { return process_.state() == QProcess::NotRunning; }, 5000);
    }
}

QStringList HostSession::Do(const QByteArray& commands, qsizetype answers) {
    const qsizetype before = Lines().size();
    process_.write(commands + '\n');
    WaitFor([&] { return Lines().size() >= before + answers; }, kAnswerWaitMs);
    return Lines().mid(before);
}

int HostSession::Finish() {
    process_.closeWriteChannel();
    if (!WaitFor([&] { return process_.state() == QProcess::NotRunning; }, kAnswerWaitMs))
        return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QString HostSession::Errors() {
    return QString::fromUtf8(process_.readAllStandardError());
}

QStringList HostSession::Lines() {
    output_ += process_.readAllStandardOutput();
    return SplitLines(output_.left(output_.lastIndexOf('\n') + 1));
}
