// varnell-bridge: hosts the Varnell plug-in like the lighting host and connects it to OLA
// universes, so that a real lighting desk drives the home-automation server. See --help.
//
// Exit codes: 0 after a signal (or --configure, --help, --version), 1 when the plug-in cannot
// be created or initialised (or its settings cannot be written at the end), 2 for bad options.
#include <QApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/HResult.h"
#include "tools/bridge/Bridge.h"
#include "tools/bridge/BridgeOptions.h"
#include "tools/bridge/SignalPipe.h"
#include "tools/host/CommandRunner.h"
#include "tools/host/DialogWatcher.h"
#include "tools/host/HostOutput.h"

#ifndef VARNELL_VERSION
#define VARNELL_VERSION "unknown"
#endif

namespace {

void PrintError(const std::string& message) {
    std::fprintf(stderr, "varnell-bridge: %s\n", message.c_str());
    std::fflush(stderr);
}

// Where the module most likely is: next to this program, as the build and install put it.
std::string ModuleHint() {
    const QString beside = QCoreApplication::applicationDirPath() + "/Varnell.out.so";
    return QFileInfo::exists(beside) ? beside.toStdString() : std::string("<path>/Varnell.out.so");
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
    // A reader of our output, or olad, that goes away must not end the bridge.
    std::signal(SIGPIPE, SIG_IGN);
    // The plug-in's message boxes are answered by the watcher; without --configure no window
    // needs a display.
    if (!parsed.options.configure) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Qt's own event dispatcher wakes for an OLA frame at about half the cost of the
        // GLib one, which matters for a desk repeating its frame 44 times a second.
        setenv("QT_NO_GLIB", "1", 0);
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    host::CreatedDriver created = host::CreateDriver();
    if (!created.driver) {
        std::string message = created.message;
        if (created.message.find("is not registered") != std::string::npos)
            message += "; register the module with: varnell-host register " + ModuleHint();
        PrintError(message);
        return 1;
    }
    int code = 0;
    {
        host::DialogWatcher watcher(host::PrintLine);
        app.installEventFilter(&watcher);
        bridge::Bridge bridge(parsed.options, std::move(created.driver), host::PrintLine);
        if (!bridge.Init()) {
            code = 1;
        } else if (parsed.options.configure) {
            code = bridge.RunConfigure();
        } else {
            bridge::SignalPipe signalPipe([&bridge](int) { bridge.Stop(); });
            if (!signalPipe.Ok()) {
                PrintError("cannot watch for signals");
                code = 1;
            } else {
                bridge.Start();
                code = QApplication::exec();
            }
        }
        app.removeEventFilter(&watcher);
    }  // the driver goes while the application still stands
    return code;
}
