// An interactive varnell-host session ("run" fed on standard input): the test writes
// commands and waits, bounded, for their answers, so a server's misbehaviour falls where the
// test puts it. The child is killed when the session ends before it exited.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class HostSession {
  public:
    static constexpr int kAnswerWaitMs = 30000;

    HostSession();
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Writes commands (one a line) and returns the lines they answered with, once there
    // are at least `answers` of them.
    QStringList Do(const QByteArray& commands, qsizetype answers = 1);
    // Ends the input and waits for the exit code (-1 when it did not end).
    int Finish();
    QString Errors();

  private:
    QStringList Lines();

    QProcess process_;
    QByteArray output_;
};
