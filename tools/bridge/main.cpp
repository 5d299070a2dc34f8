// varnell-bridge: hosts the Varnell plug-in like the lighting host and connects it to OLA
// universes, so that a real lighting desk drives the home-automation server. See --help.
//
// Exit codes: 0 after a signal (or --configure, --help, --version), 1 when the plug-in cannot
// be created or initialised (or its settings cannot be written at the end, or --configure has
// no display), 2 for bad options.
#include <unistd.h>
#include <QApplication>
#include <QFileInfo>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/HResult.h"
#include "tools/bridge/Bridge.h"
#include "tools/bridge/BridgeOptions.h"
#include "tools/bridge/LineOutput.h"
#include "tools/bridge/ServiceNotifier.h"
#include "tools/bridge/SignalPipe.h"
#include "tools/host/CommandRunner.h"
#include "tools/host/DialogWatcher.h"
#include "tools/host/HostOutput.h"
#include "tools/host/InstalledModule.h"

#ifndef VARNELL_VERSION
#define VARNELL_VERSION "unknown"
#endif

namespace {

// How long the reader of our output gets at the end to take what still waits.
constexpr std::chrono::seconds kOutputGraceAtExit{1};

void PrintError(const std::string& message) {
    std::fprintf(stderr, "varnell-bridge: %s\n", message.c_str());
    std::fflush(stderr);
}

// The command that registers the module, as it can be typed: the varnell-host beside this
// program (a build tree is not on the PATH) and the module installed or built beside it.
std::string RegisterCommand() {
    const QString dir = QCoreApplication::applicationDirPath();
    const QString besideUs = dir + "/varnell-host";
    const QString hostProgram =
        QFileInfo(besideUs).isExecutable() ? besideUs : QStringLiteral("varnell-host");
    QString module = host::FindDefaultModule(dir);
    if (module.isEmpty())
        module = QStringLiteral("<path>/") + host::kModuleFileName;
    return (hostProgram + " register " + module).toLocal8Bit().toStdString();
}

// The dialog needs a window system; without one Qt would abort with a message of its own.
bool DisplayMissing() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return false;  // a platform of the user's choice (offscreen, vnc, ...)
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QtMessageHandler g_qtHandler = nullptr;

// While the application object is made for --configure: a display that is named but cannot
// be opened ends in Qt's fatal message; we end with exit 1 and say what is missing instead of
// aborting.
void NoDisplayHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        PrintError("--configure needs a display, and none could be opened: " +
                   message.section('\n', 0, 0).toStdString());
        std::_Exit(1);
    }
    if (g_qtHandler)
        g_qtHandler(type, context, message);
}

// Without --configure every window is offscreen, and Qt's offscreen platform warns that it
// "does not support propagateSizeHints()" each time the plug-in shows a message box: noise in
// the journal that says nothing about the bridge. Everything else Qt says goes through.
void QuietPlatformHandler(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if (type == QtWarningMsg && message.contains(QLatin1String("propagateSizeHints")))
        return;
    if (g_qtHandler)
        g_qtHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    const bridge::ParsedOptions parsed =
        bridge::ParseBridgeOptions(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.action) {
        case bridge::OptionsAction::Help:
            host::PrintLine(bridge::BridgeHelp());
            return 0;
        case bridge::OptionsAction::Version:
            host::PrintLine(std::string("varnell-bridge ") + VARNELL_VERSION);
            return 0;
        case bridge::OptionsAction::Bad:
            PrintError(parsed.error);
            std::fprintf(stderr, "%s\n", bridge::BridgeUsage().c_str());
            return 2;
        case bridge::OptionsAction::Run:
            break;
    }
    const bool configure = parsed.options.configure;
    // A reader of our output, or olad, that goes away must not end the bridge.
    std::signal(SIGPIPE, SIG_IGN);
    // Signals are caught from here on, before the plug-in's Init: a SIGTERM while it reads a
    // large table is taken up once it returns, and the settings are written as always.
    if (!configure && !bridge::SignalPipe::InstallHandlers()) {
        PrintError("cannot watch for signals");
        return 1;
    }
    if (configure) {
        if (DisplayMissing()) {
            PrintError(
                "--configure opens the configuration dialog and needs a display: "
                "neither DISPLAY nor WAYLAND_DISPLAY is set");
            return 1;
        }
        g_qtHandler = qInstallMessageHandler(NoDisplayHandler);
    } else {
        // The plug-in's message boxes are answered by the watcher; without --configure no
        // window needs a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Qt's own event dispatcher wakes for an OLA frame at about half the cost of the
        // GLib one, which matters for a desk repeating its frame 44 times a second.
        setenv("QT_NO_GLIB", "1", 0);
    }
    QApplication app(argc, argv);
    if (configure)
        qInstallMessageHandler(g_qtHandler);
    else
        g_qtHandler = qInstallMessageHandler(QuietPlatformHandler);
    QApplication::setQuitOnLastWindowClosed(false);

    bridge::LineOutput output(STDOUT_FILENO);
    const host::LineSink print = [&output](const std::string& line) { output.Print(line); };
    bridge::ServiceNotifier notifier;

    host::CreatedDriver created = host::CreateDriver();
    if (!created.driver) {
        std::string message = created.message;
        if (created.message.find("is not registered") != std::string::npos)
            message += "; register the module with: " + RegisterCommand();
        PrintError(message);
        return 1;
    }
    int code = 0;
    {
        bridge::Bridge bridge(parsed.options, std::move(created.driver), print, notifier);
        // The plug-in's message boxes are answered at once; the bridge decides what of them
        // the journal needs (one line per outage, not one per retry).
        host::DialogWatcher watcher(
            [&bridge](const std::string& line) { bridge.MessageBoxShown(line); });
        app.installEventFilter(&watcher);
        std::unique_ptr<bridge::SignalPipe> signalPipe;
        if (!configure) {
            signalPipe = std::make_unique<bridge::SignalPipe>([&bridge](int signal) {
                if (signal == SIGHUP)
                    bridge.Reload();
                else
                    bridge.Stop();
            });
        }
        if (signalPipe && !signalPipe->Ok()) {
            PrintError("cannot watch for signals");
            code = 1;
        } else if (!bridge.Init()) {
            code = 1;
        } else if (configure) {
            code = bridge.RunConfigure();
        } else {
            signalPipe->DispatchPending();  // what came while Init ran
            if (bridge.Stopped()) {
                code = bridge.ExitCode();
            } else {
                bridge.Start();
                code = QApplication::exec();
            }
        }
        app.removeEventFilter(&watcher);
    }  // the driver goes while the application still stands
    output.Flush(kOutputGraceAtExit);
    return code;
}
