#include "tools/bridge/BridgeOptions.h"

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

ParsedOptions Bad(std::string error) {
    ParsedOptions parsed;
    parsed.error = std::move(error);
    return parsed;
}

}  // namespace

std::string BridgeUsage() {
    return "usage: varnell-bridge [--input-universe N] [--feedback-universe N] [--app NAME]\n"
           "                      [--plugin-file FILE] [--ola-port PORT] [--configure] [--help]";
}

std::string BridgeHelp() {
    // One usage line, a description, then the options under "Options:", as help2man reads
    // a help text to make the manual page.
    return "Usage: varnell-bridge [OPTION]...\n"
           "Hosts the Varnell plug-in like the lighting host and connects it to OLA:\n"
           "every level change on the input universe becomes a SetChannel call, and value\n"
           "reports from the server go out on the feedback universe.\n\n"
           "Options:\n"
           "  --input-universe N     OLA universe read as the plug-in's DMX output (default 1)\n"
           "  --feedback-universe N  OLA universe that receives the value reports (default: none)\n"
           "  --app NAME             host application name for the settings (default Lumetra)\n"
           "  --plugin-file FILE     plug-in file name for the settings (default Varnell.out.so)\n"
           "  --ola-port PORT        olad's RPC port on 127.0.0.1 (default 9010)\n"
           "  --configure            open the configuration dialog, save and exit\n"
           "  --help                 show this text\n"
           "  --version              show the version";
}

ParsedOptions ParseBridgeOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    parsed.action = OptionsAction::Run;
    BridgeOptions& o = parsed.options;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        for (const std::string& s : seen) {
            if (s == name)
                return Bad("option " + name + " given twice");
        }
        seen.push_back(name);
        const bool flag = name == "--help" || name == "--version" || name == "--configure";
        const bool takesValue = name == "--input-universe" || name == "--feedback-universe" ||
                                name == "--app" || name == "--plugin-file" || name == "--ola-port";
        if (!flag && !takesValue)
            return Bad("unknown option '" + args[i] + "'");
        if (flag) {
            if (value)
                return Bad("option " + name + " takes no value");
            if (name == "--help")
                parsed.action = OptionsAction::Help;
            else if (name == "--version" && parsed.action != OptionsAction::Help)
                parsed.action = OptionsAction::Version;
            else if (name == "--configure")
                o.configure = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size())
                return Bad("option " + name + " needs a value");
            value = args[++i];
        }
        if (name == "--app" || name == "--plugin-file") {
            if (value->empty())
                return Bad("option " + name + " needs a non-empty value");
            (name == "--app" ? o.app : o.pluginFile) = *value;
        } else if (name == "--ola-port") {
            const auto port = ParseNumber<std::uint16_t>(*value, 1, 65535);
            if (!port)
                return Bad("--ola-port needs a number from 1 to 65535, not '" + *value + "'");
            o.olaPort = *port;
        } else {
            const auto universe =
                ParseNumber<std::uint32_t>(*value, 0, std::numeric_limits<std::uint32_t>::max());
            if (!universe)
                return Bad(name + " needs a universe number from 0 to 4294967295, not '" + *value +
                           "'");
            if (name == "--input-universe")
                o.inputUniverse = *universe;
            else
                o.feedbackUniverse = *universe;
        }
    }
    // Value reports sent back into the universe the bridge reads would come back as levels.
    if (parsed.action == OptionsAction::Run && o.feedbackUniverse &&
        *o.feedbackUniverse == o.inputUniverse)
        return Bad("--feedback-universe must differ from --input-universe");
    return parsed;
}

}  // namespace bridge
