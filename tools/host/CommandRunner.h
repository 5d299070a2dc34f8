// Runs a host script against the plug-in's drivers, one command at a time, on the GUI
// thread's own event loop.
//
// Every operation is called by name through dispatch, every argument by reference to storage
// the runner owns for the length of the call. Calls may run nested event loops (message
// boxes, the dialog, the plug-in's waits); the next command starts only after the current
// one has returned, from a fresh turn of the event loop, and `wait` lets the loop run. After
// `block` (the thread kept busy, no event handled) the next command, when its line is
// there, follows at once, as the busy host's next call would.
//
// Lifecycle: construct with the first driver, Start once the application object exists; the
// runner ends the application's event loop with the exit code: 0 at the end of the script,
// 2 at a malformed line (message on stderr with the line number). Destroying the runner
// releases the drivers and the helper; do that before the application object goes.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Dispatch.h"
#include "tools/host/HostOutput.h"
#include "tools/host/ScriptCommand.h"

namespace host {

class DialogWatcher;
class LineSource;
struct ScriptLine;

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitMalformed = 2;

inline constexpr char kDriverProgId[] = "Varnell.clsOutputDriver";

struct CreatedDriver {
    rt::ComPtr<rt::IDispatch> driver;  // empty on failure
    std::string message;               // on failure: a sentence for standard error
    std::string error;                 // on failure: "error NUMBER: DESCRIPTION"
};

// Creates a driver by its programmatic name through the component runtime.
CreatedDriver CreateDriver();

class CommandRunner final : public QObject {
    Q_OBJECT
  public:
    CommandRunner(rt::ComPtr<rt::IDispatch> firstDriver, LineSource* source, LineSink sink,
                  QObject* parent = nullptr);
    ~CommandRunner() override;

    void Start();

  private:
    void SchedulePump();
    void Pump();
    enum class Next { Continue, AtOnce, Later, Stop };
    // Continue: the command is done; AtOnce: done, and the next command follows without an
    // event being handled in between (after `block`); Later: a timer goes on with the
    // script; Stop: the line was malformed and the run has ended with exit code 2.
    Next Execute(const ScriptLine& line);
    void Run(const Command& command);
    static void BusyFor(std::chrono::milliseconds duration);
    void Call(std::u16string_view operation, std::span<rt::Variant> args);
    // connected, forget: through the second interface the runtime's query finds on the driver.
    void CallConnection(CommandKind kind);
    void RunStore(const Command& command);
    void Finish(int code);

    std::vector<rt::ComPtr<rt::IDispatch>> drivers_;
    std::size_t current_ = 0;
    rt::ComPtr<rt::IDispatch> helper_;
    LineSource* source_;
    LineSink sink_;
    std::unique_ptr<DialogWatcher> watcher_;
    bool busy_ = false;
    bool pumpQueued_ = false;
    bool finished_ = false;
};

}  // namespace host
