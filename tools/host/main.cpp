// varnell-host: a stand-in for the lighting host. Registers plug-in modules with the
// component runtime and drives a plug-in through a script, calling it by name as the real
// host does.
//
//   varnell-host register [MODULE]   exit 0, or 1 with a message on stderr; without MODULE
//   varnell-host unregister [MODULE] the module installed beside the program
//   varnell-host run [SCRIPT]        script from the file, or standard input; exit 0 at its
//                                    end, 1 when the driver cannot be created (or the script
//                                    cannot be read), 2 at a malformed line
//   varnell-host --help | --version  exit 0; an unknown option or command: usage, exit 2
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/Activation.h"
#include "runtime/Registry.h"
#include "tools/host/CommandRunner.h"
#include "tools/host/HostOutput.h"
#include "tools/host/InstalledModule.h"
#include "tools/host/LineSource.h"

namespace {

constexpr char kUsage[] =
    "usage: varnell-host register [MODULE] | unregister [MODULE] | run [SCRIPT] | --help | "
    "--version";

constexpr char kHelp[] =
    "Usage: varnell-host COMMAND [ARGUMENT]\n"
    "Stand-in for the Lumetra lighting host: registers plug-in modules for this user and drives\n"
    "the Varnell plug-in (Varnell.clsOutputDriver) through a script.\n"
    "\n"
    "Commands:\n"
    "  register [MODULE]    register the module's classes for this user; without MODULE the\n"
    "                       module installed beside this program\n"
    "  unregister [MODULE]  remove them again\n"
    "  run [SCRIPT]         create the driver and run SCRIPT line by line (standard input\n"
    "                       without SCRIPT)\n"
    "\n"
    "Script commands (one a line; # starts a comment line):\n"
    "  name                        call PluginName\n"
    "  init TITLE FILE [nohelper]  call Init, handing over a helper object unless nohelper\n"
    "  enable | disable | term     call Enable, Disable or Term\n"
    "  configure [ok|cancel]       call Configure; the dialog is answered by the user, or\n"
    "                              the host presses OK or Cancel\n"
    "  set CHANNEL LEVEL           call SetChannel\n"
    "  incoming TEXT               call ProcessIncoming\n"
    "  connected | forget          call IsConnected or ForgetSentValues on the driver's\n"
    "                              connection interface (IOutputDriverConnection), found\n"
    "                              through the runtime's query for an interface\n"
    "  new                         create another driver and use it\n"
    "  use N                       use driver N (the first is 1)\n"
    "  wait MS                     let events run for MS milliseconds\n"
    "  block MS                    keep the host busy for MS milliseconds, handling no event\n"
    "  store get|set|delete APP SECTION KEY [VALUE]\n"
    "                              read, write or remove a value in the settings store\n"
    "  release                     let go of the current driver\n"
    "  unload                      unload the modules no longer in use\n"
    "\n"
    "Options:\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  failed (message on standard error)\n"
    "  2  malformed script line or unknown option";

bool IsOption(const char* arg) {
    return arg[0] == '-' && arg[1] != '\0';
}

int UsageError(const std::string& what) {
    host::PrintError(what);
    std::fprintf(stderr, "%s\n", kUsage);
    return host::kExitMalformed;
}

std::string ProgramPath() {
    return QCoreApplication::applicationFilePath().toLocal8Bit().toStdString();
}

int Registration(int argc, char** argv, bool install) {
    QCoreApplication app(argc, argv);
    if (argc > 3) {
        host::PrintError(kUsage);
        return host::kExitFailed;
    }
    QString module;
    if (argc == 3) {
        module = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    } else {
        module = host::FindDefaultModule(QCoreApplication::applicationDirPath());
        if (module.isEmpty()) {
            host::PrintError(
                "no MODULE given and none installed at " +
                host::InstalledModulePath(QCoreApplication::applicationDirPath()).toStdString());
            return host::kExitFailed;
        }
    }
    const std::string path = module.toLocal8Bit().toStdString();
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

// After a failed creation: when the class is not registered for this user, or its registered
// module file is gone, the command that registers the module found beside this program (not
// when the registry cannot be read: that is to be mended first).
void SuggestRegistration() {
    // A registry that cannot be read: the message named its file and line, and registering
    // would not write over it.
    if (rt::ClassRegistry::Unreadable())
        return;
    const std::optional<rt::ClassRegistration> reg =
        rt::ClassRegistry::FindByProgId(host::kDriverProgId);
    if (reg && QFileInfo::exists(QString::fromStdString(reg->modulePath)))
        return;
    const QString module = host::FindDefaultModule(QCoreApplication::applicationDirPath());
    if (module.isEmpty()) {
        host::PrintError("register the plug-in module for this user with: " + ProgramPath() +
                         " register MODULE");
        return;
    }
    host::PrintError("register the installed plug-in module for this user with: " + ProgramPath() +
                     " register " + module.toLocal8Bit().toStdString());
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
        SuggestRegistration();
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
    if (argc < 2)
        return UsageError("no command given");
    // Options come first or right after the command; later words are the command's own.
    for (int i = 1; i < argc && i <= 2; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%s\n", kHelp);
            return host::kExitDone;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("varnell-host %s\n", VARNELL_VERSION);
            return host::kExitDone;
        }
        if (IsOption(argv[i]))
            return UsageError(std::string("unknown option '") + argv[i] + "'");
    }
    if (std::strcmp(argv[1], "register") == 0)
        return Registration(argc, argv, true);
    if (std::strcmp(argv[1], "unregister") == 0)
        return Registration(argc, argv, false);
    if (std::strcmp(argv[1], "run") == 0)
        return Run(argc, argv);
    return UsageError(std::string("unknown command '") + argv[1] + "'");
}
