#include "tests/sim/SimHarness.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QObject>
#include <cstdlib>

#include "tests/support/WaitFor.h"

namespace {

bool HasLine(const QByteArray& text, const QByteArray& line) {
    // Only complete lines count, so a line still being written is not matched early.
    qsizetype start = 0;
    for (qsizetype nl = text.indexOf('\n'); nl >= 0; nl = text.indexOf('\n', start)) {
        if (text.sliced(start, nl - start) == line)
            return true;
        start = nl + 1;
    }
    return false;
}

}  // namespace

SimProcess::~SimProcess() {
    if (!Running())
        return;
    // With its input closed it can no longer be asked to quit.
    if (inputClosed_) {
        process_->terminate();
    } else {
        Command("quit");
    }
    if (!WaitForExit(3000)) {
        process_->kill();
        WaitForExit(3000);
    }
}

bool SimProcess::Start(const QStringList& extraArgs) {
    return StartOnPort(0, extraArgs);
}

bool SimProcess::StartOnPort(quint16 port, const QStringList& extraArgs) {
    // The test programs are built into the same bin directory as the tools, so that is
    // where to look when the environment does not say.
    const char* binDir = std::getenv("VARNELL_BIN_DIR");
    const QString dir =
        binDir && *binDir ? QString::fromLocal8Bit(binDir) : QCoreApplication::applicationDirPath();
    process_ = std::make_unique<QProcess>();
    QObject::connect(process_.get(), &QProcess::readyReadStandardOutput,
                     [this] { out_ += process_->readAllStandardOutput(); });
    QObject::connect(process_.get(), &QProcess::readyReadStandardError,
                     [this] { err_ += process_->readAllStandardError(); });
    process_->start(dir + "/varnell-sim", QStringList{"--port", QString::number(port)} + extraArgs);
    const QByteArray prefix = "listening on 127.0.0.1:";
    if (!WaitFor([this] { return out_.contains('\n') || !Running(); }))
        return false;
    const QByteArray first = out_.left(out_.indexOf('\n'));
    if (!first.startsWith(prefix))
        return false;
    bool ok = false;
    port_ = first.mid(prefix.size()).toUShort(&ok);
    return ok && port_ != 0;
}

void SimProcess::Command(const QByteArray& line) {
    if (Running())
        process_->write(line + '\n');
}

void SimProcess::CloseInput() {
    if (!process_)
        return;
    process_->closeWriteChannel();
    inputClosed_ = true;
}

bool SimProcess::WaitForLine(const QByteArray& line, int timeoutMs) {
    return WaitFor([&] { return HasLine(out_, line); }, timeoutMs);
}

bool SimProcess::WaitForErrorLine(const QByteArray& line, int timeoutMs) {
    return WaitFor([&] { return HasLine(err_, line); }, timeoutMs);
}

bool SimProcess::WaitForExit(int timeoutMs) {
    if (!process_)
        return false;
    return WaitFor([this] { return process_->state() == QProcess::NotRunning; }, timeoutMs);
}

SimClient::SimClient() : socket_(std::make_unique<QTcpSocket>()) {
    QObject::connect(socket_.get(), &QTcpSocket::readyRead,
                     [this] { received_ += socket_->readAll(); });
}

bool SimClient::Connect(quint16 port, int timeoutMs) {
    socket_->connectToHost(QHostAddress::LocalHost, port);
    return WaitFor([this] { return socket_->state() == QAbstractSocket::ConnectedState; },
                   timeoutMs);
}

void SimClient::Send(const QByteArray& bytes) {
    socket_->write(bytes);
}

bool SimClient::WaitForBytes(qsizetype n, int timeoutMs) {
    return WaitFor([&] { return received_.size() >= n; }, timeoutMs);
}
