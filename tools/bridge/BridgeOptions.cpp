#include "tools/bridge/BridgeOptions.h"

#include <QCommandLineParser>
#include <QStringList>
#include <charconv>
#include <limits>
#include <string_view>

namespace bridge {
namespace {

// Plain decimal digits only: no sign, no blanks, no trailing junk.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, T min, T max) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return static_cast<T>(value);
}

struct UniversePair {
    std::uint32_t first = 0;
    std::optional<std::uint32_t> second;
};

// "N" or "N,M".
std::optional<UniversePair> ParseUniverses(std::string_view text) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    UniversePair pair;
    const auto comma = text.find(',');
    const auto first = ParseNumber<std::uint32_t>(text.substr(0, comma), 0, kMax);
    if (!first)
        return std::nullopt;
    pair.first = *first;
    if (comma != std::string_view::npos) {
        pair.second = ParseNumber<std::uint32_t>(text.substr(comma + 1), 0, kMax);
        if (!pair.second)
            return std::nullopt;
    }
    return pair;
}

ParsedOptions Bad(std::string error) {
    ParsedOptions parsed;
    parsed.error = std::move(error);
    return parsed;
}

}  // namespace

std::string BridgeUsage() {
    return "usage: varnell-bridge [--input-universe N[,M]] [--feedback-universe N[,M]]\n"
           "                      [--app NAME] [--plugin-file FILE] [--ola-port PORT]\n"
           "                      [--configure] [--help] [--version]";
}

std::string BridgeHelp() {
    // One usage line, a description, then the options under "Options:", as help2man reads
    // a help text to make the manual page.
    return "Usage: varnell-bridge [OPTION]...\n"
           "Hosts the Varnell plug-in like the lighting host and connects it to OLA:\n"
           "every level change on the input universe becomes a SetChannel call, and value\n"
           "reports from the server go out on the feedback universe.\n\n"
           "Options:\n"
           "  --input-universe N[,M]     OLA universe read as the plug-in's DMX channels 1-512\n"
           "                             (default 1); M, when given, carries channels 513-1024\n"
           "  --feedback-universe N[,M]  OLA universe that receives the value reports of\n"
           "                             channels 1-512 (default: none); M those of 513-1024\n"
           "  --app NAME                 host application name for the settings (default Lumetra)\n"
           "  --plugin-file FILE         plug-in file name for the settings\n"
           "                             (default Varnell.out.so)\n"
           "  --ola-port PORT            olad's RPC port on 127.0.0.1 (default 9010)\n"
           "  --configure                open the configuration dialog, save and exit (needs a\n"
           "                             display)\n"
           "  --help                     show this text\n"
           "  --version                  show the version\n\n"
           "No two of the universes may be the same.\n\n"
           "Signals:\n"
           "  SIGHUP           reload: Disable, Term (settings written), Init (settings read\n"
           "                   again), Enable, and the current levels sent again\n"
           "  SIGINT, SIGTERM  Disable and Term (settings written), then exit 0\n\n"
           "Under systemd (Type=notify) the bridge reports READY=1 once its loop runs\n"
           "(connected or retrying), RELOADING=1, STOPPING=1 and its state (STATUS=, the\n"
           "retries of an outage included), and sends WATCHDOG=1 when WatchdogSec= is set.\n"
           "The output has one line when the server is lost and one when it is back.\n\n"
           "Exit codes: 0 after a signal, 1 when the plug-in cannot be created or initialised\n"
           "(or --configure has no display), 2 for bad options.";
}

ParsedOptions ParseBridgeOptions(const std::vector<std::string>& args) {
    // Long names only: "-h" and the like are unknown options.
    const QCommandLineOption input("input-universe", {}, "N[,M]");
    const QCommandLineOption feedback("feedback-universe", {}, "N[,M]");
    const QCommandLineOption app("app", {}, "NAME");
    const QCommandLineOption pluginFile("plugin-file", {}, "FILE");
    const QCommandLineOption olaPort("ola-port", {}, "PORT");
    const QCommandLineOption configure("configure", {});
    const QCommandLineOption help("help", {});
    const QCommandLineOption version("version", {});
    QCommandLineParser parser;
    parser.addOptions({input, feedback, app, pluginFile, olaPort, configure, help, version});
    QStringList arguments = {QStringLiteral("varnell-bridge")};
    for (const std::string& a : args)
        arguments << QString::fromLocal8Bit(a);
    if (!parser.parse(arguments))
        return Bad(parser.errorText().toStdString());
    if (!parser.positionalArguments().isEmpty())
        return Bad("unexpected argument '" + parser.positionalArguments().first().toStdString() +
                   "'");
    const QStringList names = parser.optionNames();
    for (const QString& name : names) {
        if (names.count(name) > 1)
            return Bad("option --" + name.toStdString() + " given twice");
    }

    ParsedOptions parsed;
    parsed.action = parser.isSet(help)      ? OptionsAction::Help
                    : parser.isSet(version) ? OptionsAction::Version
                                            : OptionsAction::Run;
    BridgeOptions& o = parsed.options;
    o.configure = parser.isSet(configure);
    for (const auto& [option, target] : {std::pair{&app, &o.app}, {&pluginFile, &o.pluginFile}}) {
        if (!parser.isSet(*option))
            continue;
        const std::string value = parser.value(*option).toLocal8Bit().toStdString();
        if (value.empty())
            return Bad("option --" + option->names().first().toStdString() +
                       " needs a non-empty value");
        *target = value;
    }
    if (parser.isSet(olaPort)) {
        const std::string value = parser.value(olaPort).toStdString();
        const auto port = ParseNumber<std::uint16_t>(value, 1, 65535);
        if (!port)
            return Bad("--ola-port needs a number from 1 to 65535, not '" + value + "'");
        o.olaPort = *port;
    }
    for (const QCommandLineOption* option : {&input, &feedback}) {
        if (!parser.isSet(*option))
            continue;
        const std::string name = "--" + option->names().first().toStdString();
        const std::string value = parser.value(*option).toStdString();
        const auto universes = ParseUniverses(value);
        if (!universes)
            return Bad(name + " needs a universe number N or two, N,M, each from 0 to " +
                       "4294967295, not '" + value + "'");
        if (option == &input) {
            o.inputUniverse = universes->first;
            o.secondInputUniverse = universes->second;
        } else {
            o.feedbackUniverse = universes->first;
            o.secondFeedbackUniverse = universes->second;
        }
    }
    if (parsed.action != OptionsAction::Run)
        return parsed;
    // Value reports sent back into a universe the bridge reads would come back as levels, and
    // one universe cannot carry two ranges of channels.
    std::vector<std::uint32_t> universes = {o.inputUniverse};
    for (const auto& u : {o.secondInputUniverse, o.feedbackUniverse, o.secondFeedbackUniverse}) {
        if (!u)
            continue;
        for (const std::uint32_t other : universes) {
            if (*u == other)
                return Bad("universe " + std::to_string(*u) +
                           " is named twice: every input and feedback universe must differ");
        }
        universes.push_back(*u);
    }
    return parsed;
}

}  // namespace bridge
