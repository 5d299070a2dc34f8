#include "tools/bridge/LineOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <cerrno>

namespace bridge {
namespace {

std::string DropNotice(std::uint64_t lines) {
    return "output: " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
           " dropped while standard output was blocked\n";
}

}  // namespace

LineOutput::LineOutput(int fd, QObject* parent) : QObject(parent), fd_(fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        broken_ = true;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        socket_ = true;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // A file description of our own: O_NONBLOCK on the shared one would reach the shell
        // and every other program writing to the same terminal or pipe.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        ownFd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (ownFd_ >= 0) {
            fd_ = ownFd_;
        } else if (S_ISFIFO(st.st_mode)) {
            // No /proc: a pipe's write end is ours alone as a rule.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
}

LineOutput::~LineOutput() {
    writable_.reset();
    if (ownFd_ >= 0)
        close(ownFd_);
}

void LineOutput::Print(const std::string& line) {
    if (broken_)
        return;
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    if (BacklogBytes() == 0 && dropped_ == 0) {
        const std::size_t n = WriteSome(text.data(), text.size());
        if (n == text.size() || broken_)
            return;
        // The rest of a line already begun is kept whatever the bound, or the output would
        // carry half a line.
        Append(text.substr(n));
        return;
    }
    const std::size_t notice = dropped_ > 0 ? DropNotice(dropped_).size() : 0;
    if (BacklogBytes() + notice + text.size() > kMaxBacklogBytes) {
        ++dropped_;
        ++droppedTotal_;
        return;
    }
    if (dropped_ > 0) {
        Append(DropNotice(dropped_));
        dropped_ = 0;
    }
    Append(text);
    WriteBacklog();
}

void LineOutput::Append(const std::string& text) {
    if (written_ > 0 && written_ >= backlog_.size() / 2) {
        backlog_.erase(0, written_);
        written_ = 0;
    }
    backlog_ += text;
    WatchWritable(true);
}

void LineOutput::WriteBacklog() {
    while (!broken_) {
        if (BacklogBytes() == 0 && dropped_ > 0) {
            // The reader took everything: it is back, and hears what it missed.
            backlog_.clear();
            written_ = 0;
            backlog_ = DropNotice(dropped_);
            dropped_ = 0;
        }
        if (BacklogBytes() == 0)
            break;
        const std::size_t n = WriteSome(backlog_.data() + written_, BacklogBytes());
        if (n == 0)
            break;
        written_ += n;
    }
    if (broken_ || BacklogBytes() == 0) {
        backlog_.clear();
        written_ = 0;
        WatchWritable(false);
    }
}

std::size_t LineOutput::WriteSome(const char* data, std::size_t size) {
    ssize_t n;
    do {
        n = socket_ ? ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                    : ::write(fd_, data, size);
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        return static_cast<std::size_t>(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        broken_ = true;  // the reader is gone (EPIPE) or the file cannot take more
    return 0;
}

void LineOutput::WatchWritable(bool on) {
    if (on && !writable_) {
        writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
        connect(writable_.get(), &QSocketNotifier::activated, this, &LineOutput::WriteBacklog);
    }
    if (writable_)
        writable_->setEnabled(on);
}

bool LineOutput::Flush(std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        WriteBacklog();
        if (broken_ || (BacklogBytes() == 0 && dropped_ == 0))
            return !broken_;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        pollfd polled{fd_, POLLOUT, 0};
        poll(&polled, 1, static_cast<int>(left));
    }
}

}  // namespace bridge
