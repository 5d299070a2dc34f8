#include "tests/bridge/OladProcess.h"

#include <net/if.h>
#include <pwd.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>

#include "tests/support/WaitFor.h"

bool InPrivateNetwork() {
    struct if_nameindex* names = if_nameindex();
    if (!names)
        return false;
    bool onlyLoopback = true;
    for (struct if_nameindex* i = names; i->if_index != 0; ++i) {
        if (std::string(i->if_name) != "lo")
            onlyLoopback = false;
    }
    if_freenameindex(names);
    return onlyLoopback;
}

QString WhyOladCannotRun() {
    if (QStandardPaths::findExecutable("unshare").isEmpty())
        return "unshare is not installed";
    if (getpwnam("olad") == nullptr)
        return "there is no user 'olad' (Debian package ola)";
    if (QStandardPaths::findExecutable("olad").isEmpty())
        return "olad is not installed";
    if (!InPrivateNetwork())
        return "not in a loopback-only network namespace (unshare -n needs root)";
    return {};
}

OladProcess::OladProcess() : dir_(QDir::tempPath() + "/varnell-olad-XXXXXX") {}

OladProcess::~OladProcess() {
    Stop();
}

bool OladProcess::Start() {
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process_.get(), &QProcess::readyReadStandardOutput,
                     [this] { output_ += QString::fromUtf8(process_->readAllStandardOutput()); });
    process_->start("bash", {VARNELL_OLAD_SCRIPT, dir_.path(), QString::number(kOlaPort)});
    // olad is up once its RPC port accepts a connection; a refused attempt is tried again.
    QTcpSocket probe;
    const bool up = WaitFor(
        [&] {
            if (process_->state() == QProcess::NotRunning)
                return true;
            if (probe.state() == QAbstractSocket::ConnectedState)
                return true;
            if (probe.state() == QAbstractSocket::UnconnectedState)
                probe.connectToHost(QHostAddress::LocalHost, kOlaPort);
            return false;
        },
        15000);
    return up && process_->state() == QProcess::Running;
}

void OladProcess::Stop() {
    if (!process_ || process_->state() == QProcess::NotRunning)
        return;
    process_->terminate();
    if (!WaitFor([this] { return process_->state() == QProcess::NotRunning; }, 5000)) {
        process_->kill();
        WaitFor([this] { return process_->state() == QProcess::NotRunning; }, 5000);
    }
}
