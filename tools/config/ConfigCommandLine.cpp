#include "tools/config/ConfigCommandLine.h"

#include <QRegularExpression>
#include <optional>

#include "dialog/GroupAddressText.h"
#include "dialog/ReadLeadingNumber.h"
#include "model/NumericText.h"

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

struct Parser {
    QStringList args;
    qsizetype at = 0;
    bool optionsEnded = false;
    ParsedConfigCommand result;
    bool appSeen = false;
    bool pluginSeen = false;

    ParsedConfigCommand Bad(const QString& error) {
        ParsedConfigCommand bad;
        bad.error = error;
        return bad;
    }
};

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
        "       (COMMAND: show, set, device add|remove, import, export; see --help)");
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
        "  import FILE [OPTIONS]     add the devices of a KNX project file (.knxproj), of a\n"
        "                            group-address export (CSV in either layout, or XML)\n"
        "                            or of a table written by export\n"
        "  export FILE|-             write the device table as CSV (- for standard output)\n"
        "\n"
        "Import options:\n"
        "  --first-channel N         the first DMX channel to give, in address order\n"
        "                            (default: one past the highest channel in the table)\n"
        "  --under ADDRESS           only addresses under a main group (1) or a middle\n"
        "                            group (1/2)\n"
        "  --untyped dimmer|switch|skip\n"
        "                            what an address without a datapoint type becomes\n"
        "                            (default: skip)\n"
        "  --replace                 replace the device table instead of adding to it\n"
        "  --dry-run                 show what would change and write nothing\n"
        "  --installation NAME       of a project file with several (default: the first)\n"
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
        "file, and the line at fault), or an import does not fit; 2 usage error.");
}

ParsedConfigCommand ParseConfigCommand(const QStringList& args) {
    Parser p;
    p.args = args;
    ConfigCommand& c = p.result.command;
    QStringList words;  // the command and its plain arguments
    std::optional<QString> firstChannel;
    std::optional<QString> under;
    std::optional<QString> untyped;
    std::optional<QString> installation;
    bool replace = false;
    bool dryRun = false;
    bool help = false;
    bool version = false;
    QStringList importOptionsSeen;

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool option = !p.optionsEnded && arg.startsWith(u'-') && arg != u"-" &&
                            (arg.startsWith(QStringLiteral("--")) || words.isEmpty());
        if (!option) {
            words.append(arg);
            continue;
        }
        if (arg == u"--") {
            p.optionsEnded = true;
            continue;
        }
        QString name = arg;
        std::optional<QString> value;
        if (const qsizetype eq = arg.indexOf(u'=');
            eq > 0 && arg.startsWith(QStringLiteral("--"))) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
        }
        const auto takeValue = [&]() -> std::optional<QString> {
            if (value)
                return value;
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };
        if (name == u"--help" || name == u"-h") {
            if (value)
                return p.Bad(QStringLiteral("option %1 takes no value").arg(name));
            help = true;
        } else if (name == u"--version") {
            if (value)
                return p.Bad(QStringLiteral("option --version takes no value"));
            version = true;
        } else if (name == u"--app" || name == u"--plugin-file") {
            bool& seen = name == u"--app" ? p.appSeen : p.pluginSeen;
            if (seen)
                return p.Bad(QStringLiteral("option %1 given twice").arg(name));
            seen = true;
            const std::optional<QString> v = takeValue();
            if (!v || v->isEmpty())
                return p.Bad(QStringLiteral("option %1 needs a name").arg(name));
            (name == u"--app" ? c.app : c.pluginFile) = *v;
        } else if (name == u"--first-channel" || name == u"--under" || name == u"--untyped" ||
                   name == u"--replace" || name == u"--dry-run" || name == u"--installation") {
            if (words.isEmpty() || words.front() != u"import")
                return p.Bad(QStringLiteral("option %1 belongs to import").arg(name));
            if (importOptionsSeen.contains(name))
                return p.Bad(QStringLiteral("option %1 given twice").arg(name));
            importOptionsSeen.append(name);
            if (name == u"--replace" || name == u"--dry-run") {
                if (value)
                    return p.Bad(QStringLiteral("option %1 takes no value").arg(name));
                (name == u"--replace" ? replace : dryRun) = true;
                continue;
            }
            const std::optional<QString> v = takeValue();
            if (!v)
                return p.Bad(QStringLiteral("option %1 needs a value").arg(name));
            if (name == u"--first-channel")
                firstChannel = v;
            else if (name == u"--under")
                under = v;
            else if (name == u"--installation")
                installation = v;
            else
                untyped = v;
        } else {
            return p.Bad(QStringLiteral("unknown option '%1'").arg(arg));
        }
    }

    if (help) {
        c.kind = CommandKind::Help;
        p.result.ok = true;
        return p.result;
    }
    if (version) {
        c.kind = CommandKind::Version;
        p.result.ok = true;
        return p.result;
    }
    if (words.isEmpty())
        return p.Bad(QStringLiteral("no command given"));

    const QString command = words.takeFirst();
    const auto count = [&](qsizetype n, const QString& form) -> bool {
        if (words.size() == n)
            return true;
        p.result.error =
            words.size() < n
                ? QStringLiteral("%1 needs %2").arg(command, form)
                : QStringLiteral("unexpected argument \"%1\" after %2").arg(words[n], command);
        return false;
    };

    if (command == u"show") {
        if (!count(0, QString()))
            return p.Bad(p.result.error);
        c.kind = CommandKind::Show;
    } else if (command == u"set") {
        if (words.isEmpty())
            return p.Bad(QStringLiteral(
                "set needs what to set: server, port, delayed-start, max-rate or password"));
        const QString what = words.takeFirst();
        if (what == u"password") {
            if (!words.isEmpty())
                return p.Bad(
                    QStringLiteral("set password takes no argument: it reads the "
                                   "password from the terminal or standard input"));
            c.kind = CommandKind::SetPassword;
        } else if (what == u"server" || what == u"port" || what == u"delayed-start" ||
                   what == u"max-rate") {
            if (words.size() != 1) {
                return p.Bad(words.isEmpty()
                                 ? QStringLiteral("set %1 needs a value").arg(what)
                                 : QStringLiteral("unexpected argument \"%1\" after set %2")
                                       .arg(words[1], what));
            }
            const QString v = words.front();
            if (what == u"server") {
                if (v.trimmed().isEmpty())
                    return p.Bad(QStringLiteral("set server needs a host name or address"));
                c.kind = CommandKind::SetServer;
                c.text = v;
            } else if (what == u"port") {
                if (!ParsePortText(v, &c.number))
                    return p.Bad(
                        QStringLiteral("port \"%1\" is not a TCP port, 1 to 65535").arg(v));
                c.kind = CommandKind::SetPort;
            } else if (what == u"delayed-start") {
                if (v.compare(u"on", Qt::CaseInsensitive) == 0)
                    c.on = true;
                else if (v.compare(u"off", Qt::CaseInsensitive) == 0)
                    c.on = false;
                else
                    return p.Bad(
                        QStringLiteral("set delayed-start takes on or off, not \"%1\"").arg(v));
                c.kind = CommandKind::SetDelayedStart;
            } else {
                const std::optional<std::int32_t> rate = Decimal(v, 0, 2147483647);
                if (!rate)
                    return p.Bad(QStringLiteral("max-rate \"%1\" is not a whole number of "
                                                "telegrams a second (0: no limit)")
                                     .arg(v));
                c.kind = CommandKind::SetMaxRate;
                c.number = *rate;
            }
        } else {
            return p.Bad(QStringLiteral("cannot set \"%1\": server, port, delayed-start, "
                                        "max-rate or password")
                             .arg(what));
        }
    } else if (command == u"device") {
        if (words.isEmpty())
            return p.Bad(QStringLiteral("device needs add or remove"));
        const QString what = words.takeFirst();
        if (what == u"add") {
            if (words.size() != 4) {
                return p.Bad(words.size() < 4
                                 ? QStringLiteral("device add needs NAME GROUP-ADDRESS "
                                                  "dimmer|switch CHANNEL")
                                 : QStringLiteral("unexpected argument \"%1\" after device add")
                                       .arg(words[4]));
            }
            VarnellDevice& d = c.device;
            d.Name = words[0];
            if (d.Name.isEmpty())
                return p.Bad(QStringLiteral("a device needs a name"));
            const std::optional<std::int32_t> address = ParseGroupAddressStrict(words[1]);
            if (!address)
                return p.Bad(QStringLiteral("\"%1\" is not a group address (main/middle/sub "
                                            "such as 1/2/3, main/sub such as 1/515, or a number)")
                                 .arg(words[1]));
            d.GroupAddress = *address;
            if (words[2].compare(u"dimmer", Qt::CaseInsensitive) == 0)
                d.Type = typeDimmer;
            else if (words[2].compare(u"switch", Qt::CaseInsensitive) == 0)
                d.Type = typeSwitch;
            else
                return p.Bad(
                    QStringLiteral("a device is a dimmer or a switch, not \"%1\"").arg(words[2]));
            const std::optional<std::int32_t> channel = Decimal(words[3], 1, 1024);
            if (!channel)
                return p.Bad(QStringLiteral("DMX channel \"%1\" is not a whole number from 1 to "
                                            "1024")
                                 .arg(words[3]));
            d.DMXChannel = *channel;
            d.LastSendVal = -1;
            c.kind = CommandKind::DeviceAdd;
        } else if (what == u"remove") {
            if (words.size() != 1) {
                return p.Bad(words.isEmpty()
                                 ? QStringLiteral("device remove needs the device's number, as "
                                                  "show lists it")
                                 : QStringLiteral("unexpected argument \"%1\" after device remove")
                                       .arg(words[1]));
            }
            const std::optional<std::int32_t> n = Decimal(words[0], 1, 2147483647);
            if (!n)
                return p.Bad(QStringLiteral("\"%1\" is not a device number (1, 2, ... as show "
                                            "lists them)")
                                 .arg(words[0]));
            c.kind = CommandKind::DeviceRemove;
            c.number = *n;
        } else {
            return p.Bad(QStringLiteral("device takes add or remove, not \"%1\"").arg(what));
        }
    } else if (command == u"import") {
        if (!count(1, QStringLiteral("the export file to read")))
            return p.Bad(p.result.error);
        c.kind = CommandKind::Import;
        c.text = words.front();
        if (c.text.isEmpty())
            return p.Bad(QStringLiteral("import needs the export file to read"));
        if (firstChannel) {
            const std::optional<std::int32_t> n = Decimal(*firstChannel, 1, 1024);
            if (!n)
                return p.Bad(QStringLiteral("--first-channel \"%1\" is not a DMX channel, 1 to "
                                            "1024")
                                 .arg(*firstChannel));
            c.import.firstChannel = n;
        }
        if (under) {
            c.import.under = Filter(*under);
            if (!c.import.under)
                return p.Bad(QStringLiteral("--under \"%1\" is not a main group (1) or a middle "
                                            "group (1/2)")
                                 .arg(*under));
        }
        if (untyped) {
            if (*untyped == u"skip")
                c.import.untyped = Untyped::Skip;
            else if (*untyped == u"dimmer")
                c.import.untyped = Untyped::Dimmer;
            else if (*untyped == u"switch")
                c.import.untyped = Untyped::Switch;
            else
                return p.Bad(QStringLiteral("--untyped takes dimmer, switch or skip, not \"%1\"")
                                 .arg(*untyped));
        }
        c.import.replace = replace;
        c.dryRun = dryRun;
        c.installation = installation;
    } else if (command == u"export") {
        if (!count(1, QStringLiteral("the file to write (- for standard output)")))
            return p.Bad(p.result.error);
        c.kind = CommandKind::Export;
        c.text = words.front();
        if (c.text.isEmpty())
            return p.Bad(QStringLiteral("export needs the file to write (- for standard output)"));
    } else {
        return p.Bad(QStringLiteral("unknown command \"%1\"").arg(command));
    }
    p.result.ok = true;
    return p.result;
}

}  // namespace config
