// varnell-sim: a simulated home-automation server for trying the plug-in by hand and for
// tests. Listens on 127.0.0.1, prints what its clients send and takes commands on
// standard input; see --help.
#include <fcntl.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <csignal>
#include <cstdio>

#include "tools/sim/SimConsole.h"
#include "tools/sim/SimServer.h"
#include "tools/sim/SimText.h"

namespace {

constexpr char kUsage[] =
    "usage: varnell-sim [--port N] [--password TEXT | --password-file FILE] [--echo] "
    "[--exit-on-eof] | --help | --version";

// Every line is flushed at once, so a script reading the output sees it without delay.
void WriteLine(std::FILE* stream, const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void Out(const QByteArray& line) {
    WriteLine(stdout, line);
}
void Err(const QByteArray& line) {
    WriteLine(stderr, line);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of our output that goes away must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    // Started with standard input closed: take fd 0 for /dev/null (an input that has ended)
    // before a socket or Qt's own descriptors could land there and be read as commands.
    if (fcntl(STDIN_FILENO, F_GETFD) == -1) {
        const int fd = open("/dev/null", O_RDONLY);
        if (fd > STDIN_FILENO)
            close(fd);
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("varnell-sim");
    QCoreApplication::setApplicationVersion(VARNELL_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Simulated home-automation server for the Varnell plug-in. Listens on 127.0.0.1,\n"
        "prints every record received and reads commands from standard input.\n"
        "\n"
        "Commands:\n"
        "  report GA VALUE  send the value report 1|GA|VALUE to every logged-in client\n"
        "                   (GA as 2563 or 1/2/3)\n"
        "  raw TEXT         send TEXT and a NUL (escapes \\r \\n \\t \\\\ \\\" \\xHH)\n"
        "  values           print the last value set for each group address\n"
        "  help             list the commands\n"
        "  quit             exit with code 0");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        "port", "TCP port to listen on (default 7003; 0 picks a free port).", "N", "7003");
    const QCommandLineOption passwordOption(
        "password",
        "Require this login; other clients get no ping replies. (Shows in ps: prefer "
        "--password-file.)",
        "TEXT");
    const QCommandLineOption passwordFileOption(
        "password-file", "Require the login held in FILE (its first line, without the line break).",
        "FILE");
    const QCommandLineOption echoOption(
        "echo", "Echo each set value back to its sender as a value report.");
    const QCommandLineOption exitOnEofOption("exit-on-eof",
                                             "Exit with code 0 when standard input ends.");
    parser.addOptions(
        {portOption, passwordOption, passwordFileOption, echoOption, exitOnEofOption});
    if (!parser.parse(QCoreApplication::arguments())) {
        Err("error: " + parser.errorText().toUtf8() + " (see --help)");
        Err(kUsage);
        return 2;
    }
    if (parser.isSet("help") || parser.isSet("help-all")) {
        // Qt names the program by the path it was started with; the help names it plainly.
        QString help = parser.helpText().trimmed();
        help.replace(0, help.indexOf('\n'), "Usage: varnell-sim [options]");
        Out(help.toUtf8());
        return 0;
    }
    if (parser.isSet("version")) {
        Out("varnell-sim " VARNELL_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Err("error: unexpected argument \"" + parser.positionalArguments().first().toUtf8() +
            "\" (see --help)");
        Err(kUsage);
        return 2;
    }
    int32_t port = 0;
    const QByteArray portText = parser.value(portOption).toUtf8();
    if (sim::ParseInt32(portText, &port) != sim::IntResult::kOk || port < 0 || port > 65535) {
        Err("error: --port needs a number from 0 to 65535, not \"" + sim::EscapeBytes(portText) +
            '"');
        return 2;
    }

    sim::SimOptions options;
    if (parser.isSet(passwordOption) && parser.isSet(passwordFileOption)) {
        Err("error: give --password or --password-file, not both");
        Err(kUsage);
        return 2;
    }
    if (parser.isSet(passwordOption))
        options.password = parser.value(passwordOption).toUtf8();
    if (parser.isSet(passwordFileOption)) {
        QFile file(parser.value(passwordFileOption));
        if (!file.open(QIODevice::ReadOnly)) {
            Err("error: cannot read the password file \"" + file.fileName().toUtf8() +
                "\": " + file.errorString().toUtf8());
            return 2;
        }
        QByteArray password = file.readAll();
        const qsizetype end = password.indexOf('\n');
        if (end >= 0)
            password.truncate(end > 0 && password[end - 1] == '\r' ? end - 1 : end);
        options.password = password;
    }
    options.echo = parser.isSet(echoOption);

    sim::SimServer server(options, Out);
    QString error;
    if (!server.Listen(static_cast<quint16>(port), &error)) {
        Err("error: cannot listen on 127.0.0.1:" + QByteArray::number(port) + ": " +
            error.toUtf8());
        return 1;
    }
    Out("listening on 127.0.0.1:" + QByteArray::number(server.Port()));

    sim::SimConsole console(server, parser.isSet(exitOnEofOption), Out, Err);
    return app.exec();
}
