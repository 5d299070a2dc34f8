#include "tools/bridge/SignalPipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace bridge {
namespace {

int g_fds[2] = {-1, -1};  // [0] written by the handler, [1] read on the GUI thread

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pair already holds a wake-up; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t n = write(g_fds[0], &byte, 1);
    errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_fds) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(g_fds[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalPipe::Drain);
}

SignalPipe::~SignalPipe() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    notifier_.reset();
    for (int& fd : g_fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void SignalPipe::Drain() {
    unsigned char bytes[16];
    ssize_t n;
    int last = 0;
    while ((n = read(g_fds[1], bytes, sizeof bytes)) > 0)
        last = bytes[n - 1];
    if (last != 0)
        onSignal_(last);
}

}  // namespace bridge
