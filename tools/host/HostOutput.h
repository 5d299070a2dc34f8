// Where the host's lines go. Tools read the host's standard output through pipes, so every
// line is flushed at once.
//
// Ownership: a LineSink is a plain callable; the host's own sink writes to stdout, tests pass
// one that collects lines.
#pragma once

#include <functional>
#include <string>

namespace host {

using LineSink = std::function<void(const std::string& line)>;

// Writes line and a line break to standard output and flushes it.
void PrintLine(const std::string& line);

// Writes "varnell-host: " and message to standard error.
void PrintError(const std::string& message);

}  // namespace host
