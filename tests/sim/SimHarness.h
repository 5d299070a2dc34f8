// Test harness for varnell-sim: runs the real program as a child process on a free port and
// talks to it over loopback TCP, all with bounded, event-driven waits.
//
// Owned by the simulated-server tests. A SimProcess lives for one test: Start() launches the
// program and learns its port; the destructor asks it to quit and kills it if it does not.
// A SimClient is one TCP connection to it, closed with the object.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>
#include <memory>

class SimProcess {
  public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts varnell-sim --port 0 with the extra arguments; true once it printed its port.
    bool Start(const QStringList& extraArgs = {});
    // The same on a given port (a server that comes back where it was).
    bool StartOnPort(quint16 port, const QStringList& extraArgs = {});
    quint16 Port() const { return port_; }

    // Writes one command line to its standard input.
    void Command(const QByteArray& line);
    void CloseInput();

    // True when a line equal to `line` has been printed on stdout / stderr (bounded wait).
    bool WaitForLine(const QByteArray& line, int timeoutMs = 5000);
    bool WaitForErrorLine(const QByteArray& line, int timeoutMs = 5000);
    // True when the program has ended within the time; then ExitCode() and ExitStatus() hold.
    bool WaitForExit(int timeoutMs = 5000);

    QByteArray Stdout() const { return out_; }
    QByteArray Stderr() const { return err_; }
    QList<QByteArray> Lines() const { return out_.split('\n'); }
    bool Running() const { return process_ && process_->state() != QProcess::NotRunning; }
    int ExitCode() const { return process_ ? process_->exitCode() : -1; }
    QProcess::ExitStatus ExitStatus() const {
        return process_ ? process_->exitStatus() : QProcess::CrashExit;
    }

  private:
    std::unique_ptr<QProcess> process_;
    QByteArray out_;
    QByteArray err_;
    quint16 port_ = 0;
    bool inputClosed_ = false;  // after CloseInput(), "quit" can no longer be sent
};

class SimClient {
  public:
    SimClient();
    // Connects to 127.0.0.1:port; true when connected within the time.
    bool Connect(quint16 port, int timeoutMs = 5000);
    void Send(const QByteArray& bytes);
    // True when at least n bytes have arrived within the time.
    bool WaitForBytes(qsizetype n, int timeoutMs = 5000);
    QByteArray Received() const { return received_; }
    void ClearReceived() { received_.clear(); }
    QTcpSocket& Socket() { return *socket_; }

  private:
    std::unique_ptr<QTcpSocket> socket_;
    QByteArray received_;
};
