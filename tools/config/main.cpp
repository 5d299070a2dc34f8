// varnell-config: sets up the Varnell plug-in from a terminal (server, password, devices) and
// fills its device table from the KNX project's group-address export. See --help.
#include <QCoreApplication>
#include <QStringList>
#include <csignal>
#include <cstdio>

#include "tools/config/ConfigCommandLine.h"
#include "tools/config/ConfigRunner.h"

namespace {

void Write(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

void Out(const QString& line) {
    Write(stdout, line.toUtf8() + '\n');
}

void Err(const QString& line) {
    Write(stderr, "varnell-config: " + line.toUtf8() + '\n');
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of our output that goes away (export - | head) must end us with an error
    // return, not a signal in the middle of a save.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // The event loop the waits of check and send run in.
    QCoreApplication app(argc, argv);

    const config::ParsedConfigCommand parsed = config::ParseConfigCommand(args);
    if (!parsed.ok) {
        Err(parsed.error);
        Write(stderr, config::ConfigUsage().toUtf8() + '\n');
        return config::kExitUsage;
    }
    const config::ConfigOutput output{Out, Err,
                                      [](const QByteArray& bytes) { Write(stdout, bytes); }};
    const int code = config::RunConfigCommand(parsed.command, output);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Err(QStringLiteral("cannot write to standard output"));
        return code == config::kExitDone ? config::kExitFailed : code;
    }
    return code;
}
