// The main of the OLA test program. Run as root outside a private network namespace, it runs
// itself again under `unshare -n` with only loopback up, so that olad, the bridge and the
// tests see no other interface; then it runs the tests like every test program. Listing the
// tests needs no namespace.
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/bridge/OladProcess.h"
#include "tests/support/TestProgram.h"

namespace {

bool Listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            return true;
    }
    return false;
}

void ReRunInNamespace(int argc, char** argv) {
    if (InPrivateNetwork() || geteuid() != 0 || Listing(argc, argv) ||
        std::getenv(kNamespaceMarker) != nullptr)
        return;
    // Where namespaces are not allowed (a container without the right), the tests skip
    // instead of failing in unshare.
    if (std::system("unshare -n -- ip link set lo up >/dev/null 2>&1") != 0)
        return;
    setenv(kNamespaceMarker, "1", 1);
    std::vector<const char*> args = {
        "unshare",       "-n", "--", "/bin/sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"",
        "/proc/self/exe"};
    // By then /proc/self/exe would be the shell: name our own file.
    static char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    args.back() = self;
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", const_cast<char* const*>(args.data()));
    // Not there: the tests report why they skip.
}

}  // namespace

int main(int argc, char** argv) {
    ReRunInNamespace(argc, argv);
    return RunTestProgram(argc, argv);
}
