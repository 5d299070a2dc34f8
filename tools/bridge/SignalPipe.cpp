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
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pair holds far more wake-ups than anyone sends; losing this byte loses a repeat.
    [[maybe_unused]] const ssize_t n = write(g_fds[0], &byte, 1);
    errno = saved;
}

}  // namespace

bool SignalPipe::InstallHandlers() {
    if (g_fds[0] < 0 &&
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_fds) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        if (sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}

SignalPipe::SignalPipe(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (g_fds[1] < 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(g_fds[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalPipe::DispatchPending);
}

SignalPipe::~SignalPipe() {
    for (const int signal : kSignals)
        std::signal(signal, SIG_DFL);
    notifier_.reset();
    for (int& fd : g_fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void SignalPipe::DispatchPending() {
    if (g_fds[1] < 0)
        return;
    unsigned char bytes[16];
    ssize_t n;
    while ((n = read(g_fds[1], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            onSignal_(bytes[i]);
    }
}

}  // namespace bridge
