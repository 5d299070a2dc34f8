#include "tools/config/ConfigCommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>
#include <optional>
#include <utility>

#include "model/NumericText.h"
#include "model/ReadLeadingNumber.h"
#include "tools/config/ExportAddress.h"
#include "tools/config/TextTable.h"

namespace config {

namespace {

// Plain decimal digits within [min, max]; no sign, no blanks.
std::optional<std::int32_t> Decimal(const QString& text, std::int64_t min, std::int64_t max) {
    static const QRegularExpression digits(QStringLiteral("^\\d{1,10}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// "1", "1/2", and the range forms "1/-/-", "1/2/-", "1/-".
std::optional<GroupFilter> Filter(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{1,7})(?:/(?:(\\d)(?:/-)?|-(?:/-)?))?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    GroupFilter filter;
    filter.main = m.capturedView(1).toInt();
    if (m.hasCaptured(2)) {
        filter.middle = m.capturedView(2).toInt();
        if (*filter.middle > 7)
            return std::nullopt;
    }
    return filter;
}

}  // namespace

bool ParsePortText(const QString& text, std::int32_t* port) {
    QString compact;
    for (const QChar c : text) {
        if (c != u' ' && c != u'\t' && c != u'\n')
            compact += c;
    }
    // The whole text must be one of the number forms ReadLeadingNumber reads.
    static const QRegularExpression number(
        QStringLiteral("^(?:[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[EeDd][+-]?\\d+)?"
                       "|&[Hh][0-9A-Fa-f]+|&[Oo][0-7]+)$"));
    if (!number.match(compact).hasMatch())
        return false;
    const std::optional<std::int32_t> value = RoundToInt32(ReadLeadingNumber(compact));
    if (!value || *value < 1 || *value > 65535)
        return false;
    *port = *value;
    return true;
}

QString ConfigUsage() {
    return QStringLiteral(
        "usage: varnell-config [--app NAME] [--plugin-file FILE] COMMAND [ARGS]\n"
        "       (COMMAND: show, set, device add|remove, import, export, check, send; see "
        "--help)");
}

QString ConfigHelp() {
    return QStringLiteral(
        "Usage: varnell-config [--app NAME] [--plugin-file FILE] COMMAND [ARGS]\n"
        "Sets up the Varnell plug-in from a terminal, without a display: the server, the\n"
        "password and the device table, which it fills from the group-address export of the\n"
        "KNX project tool (ETS: CSV or XML). It writes the settings the lighting host,\n"
        "varnell-host and varnell-bridge read. It may run while one of them has the plug-in\n"
        "open: an edit survives the end of that session unless the session changed the\n"
        "same setting in its dialog. A running session picks the edit up at its next Init;\n"
        "varnell-bridge at SIGHUP.\n"
        "\n"
        "Commands:\n"
        "  show                      the settings and the device table\n"
        "  set server HOST           the home-automation server's host name or address\n"
        "  set port N                its TCP port, 1 to 65535\n"
        "  set delayed-start on|off  no output for the first five seconds after connecting\n"
        "  set max-rate N            at most N telegrams a second (0: no limit)\n"
        "  set password              typed twice without echo on a terminal, or one line\n"
        "                            from standard input; stored only in protected form\n"
        "  device add NAME GROUP-ADDRESS dimmer|switch CHANNEL\n"
        "                            append a device; GROUP-ADDRESS as 1/2/3 (or 1/515, or\n"
        "                            2563), CHANNEL 1 to 1024\n"
        "  device remove N           remove the Nth device as show lists them\n"
        "  import FILE [OPTIONS]     add the devices of a group-address export (CSV in\n"
        "                            either layout, or XML) or of a table written by export\n"
        "  export FILE|-             write the device table as CSV (- for standard output)\n"
        "  check                     connect to the server with the stored settings, log in\n"
        "                            and ping as the plug-in does; says which step failed\n"
        "  send DEVICE LEVEL         send one telegram to a device (its number in show, its\n"
        "                            group address or its name) for a DMX level 0 to 255,\n"
        "                            turned into a percentage or 0/1 as the plug-in does\n"
        "\n"
        "Import options:\n"
        "  --first-channel N         the first DMX channel to give, in address order\n"
        "                            (default: one past the highest channel in the table)\n"
        "  --under ADDRESS           only addresses under a main group (1) or a middle\n"
        "                            group (1/2)\n"
        "  --untyped dimmer|switch|skip\n"
        "                            what an address without a datapoint type becomes\n"
        "                            (default: skip)\n"
        "  --include-state           keep state addresses (type 1.011, a function's state\n"
        "                            role) as devices; left out by default\n"
        "  --installation NAME       a project file's installation (default: the first)\n"
        "  --replace                 replace the device table instead of adding to it\n"
        "  --dry-run                 show what would change and write nothing\n"
        "Datapoint types: a percentage (DPST-5-1, DPT-5) makes a dimmer, a 1-bit type\n"
        "(DPST-1-*, DPT-1) a switch; other types are skipped, and listed with the reason.\n"
        "\n"
        "Options:\n"
        "  --app NAME                the host application's settings (default Lumetra)\n"
        "  --plugin-file FILE        the plug-in file's section (default Varnell.out.so)\n"
        "  -h, --help                show this help and exit\n"
        "  --version                 show the version and exit\n"
        "\n"
        "Exit status: 0 done; 1 a file cannot be read or written (the message names the\n"
        "file, and the line at fault), an import does not fit, or check or send did not\n"
        "reach the server; 2 usage error.");
}

ParsedConfigCommand ParseConfigCommand(const QStringList& args) {
    ParsedConfigCommand result;
    const auto bad = [&](const QString& error) {
        ParsedConfigCommand failed;
        failed.error = error;
        return failed;
    };

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption app(QStringLiteral("app"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption pluginFile(QStringLiteral("plugin-file"), QString(),
                                        QStringLiteral("FILE"));
    const QCommandLineOption firstChannel(QStringLiteral("first-channel"), QString(),
                                          QStringLiteral("N"));
    const QCommandLineOption under(QStringLiteral("under"), QString(), QStringLiteral("ADDRESS"));
    const QCommandLineOption untyped(QStringLiteral("untyped"), QString(), QStringLiteral("KIND"));
    const QCommandLineOption installation(QStringLiteral("installation"), QString(),
                                          QStringLiteral("NAME"));
    const QCommandLineOption includeState(QStringLiteral("include-state"), QString());
    const QCommandLineOption replace(QStringLiteral("replace"), QString());
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), QString());
    const QList<QCommandLineOption> importOptions = {firstChannel, under,   untyped, installation,
                                                     includeState, replace, dryRun};
    parser.addOptions({help, version, app, pluginFile});
    parser.addOptions(importOptions);
    if (!parser.parse(QStringList{QStringLiteral("varnell-config")} + args)) {
        // "-1" reads as an option; say what it is.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty() && !unknown.front().isEmpty() &&
            (unknown.front().front().isDigit() || unknown.front().front() == u'.'))
            return bad(QStringLiteral("\"-%1\": a negative number is no value here (a word that "
                                      "begins with \"-\" goes after --)")
                           .arg(unknown.front()));
        QString why = parser.errorText();
        if (why.endsWith(u'.'))
            why.chop(1);
        return bad(why);
    }
    for (const QString& name : parser.optionNames()) {
        if (parser.optionNames().count(name) > 1)
            return bad(QStringLiteral("option --%1 given twice").arg(name));
    }
    ConfigCommand& c = result.command;
    for (const auto& [option, slot] :
         {std::pair{&app, &c.app}, std::pair{&pluginFile, &c.pluginFile}}) {
        if (!parser.isSet(*option))
            continue;
        *slot = parser.value(*option);
        if (slot->isEmpty())
            return bad(QStringLiteral("option --%1 needs a name").arg(option->names().front()));
    }
    if (parser.isSet(help)) {
        c.command = HelpCommand{};
        result.ok = true;
        return result;
    }
    if (parser.isSet(version)) {
        c.command = VersionCommand{};
        result.ok = true;
        return result;
    }

    QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return bad(QStringLiteral("no command given"));
    const QString command = words.takeFirst();
    if (command != u"import") {
        for (const QCommandLineOption& option : importOptions) {
            if (parser.isSet(option))
                return bad(
                    QStringLiteral("option --%1 belongs to import").arg(option.names().front()));
        }
    }
    // Exactly n words after `what`; else the message for too few (needs) or the first extra.
    const auto count = [&](qsizetype n, const QString& what, const QString& needs) -> QString {
        if (words.size() < n)
            return needs;
        if (words.size() > n)
            return QStringLiteral("unexpected argument \"%1\" after %2").arg(words[n], what);
        return QString();
    };

    if (command == u"show") {
        if (const QString e = count(0, command, QString()); !e.isEmpty())
            return bad(e);
        c.command = ShowCommand{};
    } else if (command == u"check") {
        if (const QString e = count(0, command, QString()); !e.isEmpty())
            return bad(e);
        c.command = CheckCommand{};
    } else if (command == u"set") {
        if (words.isEmpty())
            return bad(QStringLiteral(
                "set needs what to set: server, port, delayed-start, max-rate or password"));
        const QString what = words.takeFirst();
        if (what == u"password") {
            if (!words.isEmpty())
                return bad(
                    QStringLiteral("set password takes no argument: it reads the "
                                   "password from the terminal or standard input"));
            c.command = SetPasswordCommand{};
        } else if (what == u"server" || what == u"port" || what == u"delayed-start" ||
                   what == u"max-rate") {
            if (const QString e = count(1, QStringLiteral("set ") + what,
                                        QStringLiteral("set %1 needs a value").arg(what));
                !e.isEmpty())
                return bad(e);
            const QString v = words.front();
            if (what == u"server") {
                if (v.trimmed().isEmpty())
                    return bad(QStringLiteral("set server needs a host name or address"));
                for (const QChar ch : v) {
                    if (ch.isSpace() || ch.category() == QChar::Other_Control)
                        return bad(QStringLiteral("\"%1\" is no host name or address: it holds "
                                                  "blanks or control characters")
                                       .arg(OneLine(v)));
                }
                c.command = SetServerCommand{v};
            } else if (what == u"port") {
                SetPortCommand set;
                if (!ParsePortText(v, &set.port))
                    return bad(QStringLiteral("port \"%1\" is not a TCP port, 1 to 65535").arg(v));
                c.command = set;
            } else if (what == u"delayed-start") {
                SetDelayedStartCommand set;
                if (v.compare(u"on", Qt::CaseInsensitive) == 0)
                    set.on = true;
                else if (v.compare(u"off", Qt::CaseInsensitive) != 0)
                    return bad(
                        QStringLiteral("set delayed-start takes on or off, not \"%1\"").arg(v));
                c.command = set;
            } else {
                const std::optional<std::int32_t> rate = Decimal(v, 0, 2147483647);
                if (!rate)
                    return bad(QStringLiteral("max-rate \"%1\" is not a whole number of "
                                              "telegrams a second (0: no limit)")
                                   .arg(v));
                c.command = SetMaxRateCommand{*rate};
            }
        } else {
            return bad(QStringLiteral("cannot set \"%1\": server, port, delayed-start, "
                                      "max-rate or password")
                           .arg(what));
        }
    } else if (command == u"device") {
        if (words.isEmpty())
            return bad(QStringLiteral("device needs add or remove"));
        const QString what = words.takeFirst();
        if (what == u"add") {
            if (const QString e =
                    count(4, QStringLiteral("device add"),
                          QStringLiteral("device add needs NAME GROUP-ADDRESS dimmer|switch "
                                         "CHANNEL"));
                !e.isEmpty())
                return bad(e);
            DeviceAddCommand add;
            VarnellDevice& d = add.device;
            d.Name = words[0];
            if (d.Name.isEmpty())
                return bad(QStringLiteral("a device needs a name"));
            QString why;
            const std::optional<std::int32_t> address = ReadKnxGroupAddress(words[1], &why);
            if (!address)
                return bad(why);
            d.GroupAddress = *address;
            if (words[2].compare(u"dimmer", Qt::CaseInsensitive) == 0)
                d.Type = typeDimmer;
            else if (words[2].compare(u"switch", Qt::CaseInsensitive) == 0)
                d.Type = typeSwitch;
            else
                return bad(
                    QStringLiteral("a device is a dimmer or a switch, not \"%1\"").arg(words[2]));
            const std::optional<std::int32_t> channel = Decimal(words[3], 1, 1024);
            if (!channel)
                return bad(QStringLiteral("DMX channel \"%1\" is not a whole number from 1 to 1024")
                               .arg(words[3]));
            d.DMXChannel = *channel;
            d.LastSendVal = -1;
            c.command = add;
        } else if (what == u"remove") {
            if (const QString e = count(1, QStringLiteral("device remove"),
                                        QStringLiteral("device remove needs the device's "
                                                       "number, as show lists it"));
                !e.isEmpty())
                return bad(e);
            const std::optional<std::int32_t> n = Decimal(words[0], 1, 2147483647);
            if (!n)
                return bad(QStringLiteral("\"%1\" is not a device number (1, 2, ... as show "
                                          "lists them)")
                               .arg(words[0]));
            c.command = DeviceRemoveCommand{*n};
        } else {
            return bad(QStringLiteral("device takes add or remove, not \"%1\"").arg(what));
        }
    } else if (command == u"import") {
        if (const QString e = count(1, command, QStringLiteral("import needs the file to read"));
            !e.isEmpty())
            return bad(e);
        ImportCommand import;
        import.file = words.front();
        if (import.file.isEmpty())
            return bad(QStringLiteral("import needs the file to read"));
        if (parser.isSet(firstChannel)) {
            const QString text = parser.value(firstChannel);
            const std::optional<std::int32_t> n = Decimal(text, 1, 1024);
            if (!n)
                return bad(QStringLiteral("--first-channel \"%1\" is not a DMX channel, 1 to "
                                          "1024")
                               .arg(text));
            import.options.firstChannel = n;
        }
        if (parser.isSet(under)) {
            const QString text = parser.value(under);
            import.options.under = Filter(text);
            if (!import.options.under)
                return bad(QStringLiteral("--under \"%1\" is not a main group (1) or a middle "
                                          "group (1/2)")
                               .arg(text));
        }
        if (parser.isSet(untyped)) {
            const QString text = parser.value(untyped);
            if (text == u"skip")
                import.options.untyped = Untyped::Skip;
            else if (text == u"dimmer")
                import.options.untyped = Untyped::Dimmer;
            else if (text == u"switch")
                import.options.untyped = Untyped::Switch;
            else
                return bad(
                    QStringLiteral("--untyped takes dimmer, switch or skip, not \"%1\"").arg(text));
        }
        // The project tool's first installation may have an empty name.
        if (parser.isSet(installation))
            import.installation = parser.value(installation);
        import.options.includeState = parser.isSet(includeState);
        import.options.replace = parser.isSet(replace);
        import.dryRun = parser.isSet(dryRun);
        c.command = import;
    } else if (command == u"export") {
        if (const QString e = count(1, command,
                                    QStringLiteral("export needs the file to write (- for "
                                                   "standard output)"));
            !e.isEmpty())
            return bad(e);
        if (words.front().isEmpty())
            return bad(QStringLiteral("export needs the file to write (- for standard output)"));
        c.command = ExportCommand{words.front()};
    } else if (command == u"send") {
        if (const QString e = count(2, command,
                                    QStringLiteral("send needs DEVICE (its number in show, its "
                                                   "group address or its name) and LEVEL"));
            !e.isEmpty())
            return bad(e);
        if (words[0].isEmpty())
            return bad(QStringLiteral("send needs a device"));
        const std::optional<std::int32_t> level = Decimal(words[1], 0, 255);
        if (!level)
            return bad(QStringLiteral("level \"%1\" is not a DMX level, 0 to 255").arg(words[1]));
        c.command = SendCommand{words[0], *level};
    } else {
        return bad(QStringLiteral("unknown command \"%1\"").arg(command));
    }
    result.ok = true;
    return result;
}

}  // namespace config
