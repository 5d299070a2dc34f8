// The bridge's command line, read with QCommandLineParser and then checked strictly: every
// option at most once, numbers in plain decimal within their range, nothing left over, no
// universe named twice.
//
//   varnell-bridge [--input-universe N[,M]] [--feedback-universe N[,M]] [--app NAME]
//                  [--plugin-file FILE] [--ola-port PORT] [--configure] [--help] [--version]
//
// A second universe M carries channels 513-1024: its slot s is channel 512 + s + 1.
//
// Pure functions; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

struct BridgeOptions {
    std::uint32_t inputUniverse = 1;
    std::optional<std::uint32_t> secondInputUniverse;     // channels 513-1024
    std::optional<std::uint32_t> feedbackUniverse;        // unset: value reports go nowhere
    std::optional<std::uint32_t> secondFeedbackUniverse;  // reports for channels 513-1024
    std::string app = "Lumetra";
    std::string pluginFile = "Varnell.out.so";
    std::uint16_t olaPort = 9010;
    bool configure = false;
};

enum class OptionsAction { Run, Help, Version, Bad };

struct ParsedOptions {
    OptionsAction action = OptionsAction::Bad;
    BridgeOptions options;
    std::string error;  // for Bad: what was wrong
};

// args are the arguments after the program name, as given.
ParsedOptions ParseBridgeOptions(const std::vector<std::string>& args);

// The one-line usage, and the usage with a line per option (for --help).
std::string BridgeUsage();
std::string BridgeHelp();

}  // namespace bridge
