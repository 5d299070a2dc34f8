#include "tools/host/HostOutput.h"

#include <cstdio>

namespace host {

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintError(const std::string& message) {
    std::fprintf(stderr, "varnell-host: %s\n", message.c_str());
    std::fflush(stderr);
}

}  // namespace host
