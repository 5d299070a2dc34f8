// The standard-input command reader of varnell-sim: reads fd 0 without blocking the event
// loop (a read notifier), splits it into lines and runs each command on the SimServer.
//
// Owned by the simulated server (tools/sim); main() creates one after the server listens and
// keeps it until the event loop ends. End of input stops reading; it quits the application
// only when exitOnEof is set. "quit" ends the event loop with exit code 0.
#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace sim {

class SimServer;

class SimConsole : public QObject {
    Q_OBJECT
  public:
    using LineSink = std::function<void(const QByteArray&)>;

    // A command line longer than this is refused (and skipped up to its end).
    static constexpr qsizetype kMaxLineBytes = 1024 * 1024;

    SimConsole(SimServer& server, bool exitOnEof, LineSink out, LineSink err,
               QObject* parent = nullptr);

    // Runs one command line (without its line end); answers false after "quit".
    bool RunCommand(const QByteArray& line);

  private:
    void OnReadable();
    void OnEndOfInput();
    void Quit();

    SimServer& server_;
    bool exitOnEof_;
    LineSink out_;
    LineSink err_;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray line_;            // the current line, up to its end
    bool skippingLine_ = false;  // inside a refused over-long line
    bool quitting_ = false;
};

}  // namespace sim
