// varnell-host: a stand-in for the lighting host. Registers plug-in modules with the
// component runtime and drives a plug-in through a script, calling it by name as the real
// host does.
//
//   varnell-host register MODULE     exit 0, or 1 with a message on stderr
//   varnell-host unregister MODULE   exit 0, or 1 with a message on stderr
//   varnell-host run [SCRIPT]        script from the file, or standard input; exit 0 at its
//                                    end, 1 when the driver cannot be created (or the script
//                                    cannot be read), 2 at a malformed line
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstring>
#include <string>

#include "runtime/Activation.h"
#include "tools/host/CommandRunner.h"
#include "tools/host/HostOutput.h"
#include "tools/host/LineSource.h"

namespace {

constexpr char kUsage[] = "usage: varnell-host register MODULE | unregister MODULE | run [SCRIPT]";

int Registration(int argc, char** argv, bool install) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        host::PrintError(kUsage);
        return host::kExitFailed;
    }
    const std::string path =
        QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath().toLocal8Bit().toStdString();
    rt::ErrorInfo error;
    const rt::HResult hr =
        install ? rt::RegisterModule(path, &error) : rt::UnregisterModule(path, &error);
    if (rt::Succeeded(hr))
        return host::kExitDone;
    std::string why = QString::fromStdU16String(error.description).toStdString();
    if (why.empty())
        why = rt::DescribeHResult(hr);
    host::PrintError(std::string(install ? "cannot register " : "cannot unregister ") + path +
                     ": " + why);
    return host::kExitFailed;
}

int Run(int argc, char** argv) {
    QApplication app(argc, argv);
    // The script, not the plug-in's windows, decides when the run ends: closing the last
    // dialog must not end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc > 3) {
        host::PrintError(kUsage);
        return host::kExitFailed;
    }
    host::LineSource source;
    if (argc == 3) {
        std::string error;
        if (!source.OpenFile(QString::fromLocal8Bit(argv[2]), &error)) {
            host::PrintError(error);
            return host::kExitFailed;
        }
    }
    host::CreatedDriver created = host::CreateDriver();
    if (!created.driver) {
        host::PrintError(created.message);
        return host::kExitFailed;
    }
    if (argc == 2)
        source.OpenStandardInput();
    int code = host::kExitDone;
    {
        host::CommandRunner runner(std::move(created.driver), &source, host::PrintLine);
        runner.Start();
        code = QApplication::exec();
    }  // the drivers go while the application still stands
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "register") == 0)
        return Registration(argc, argv, true);
    if (argc >= 2 && std::strcmp(argv[1], "unregister") == 0) {
        return Registration(argc, argv, false);
    }
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0)
        return Run(argc, argv);
    host::PrintError(kUsage);
    return host::kExitFailed;
}
