#include "tools/config/PasswordInput.h"

#include <QByteArray>
#include <QStringDecoder>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace config {

namespace {

// The terminal settings to restore from a signal handler, and the quiet ones to take again.
int g_terminal = -1;
struct termios g_saved {};
struct termios g_quiet {};
volatile sig_atomic_t g_echoOff = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreOnSignal(int signal) {
    if (g_echoOff)
        ::tcsetattr(g_terminal, TCSAFLUSH, &g_saved);
    // Then what the signal would have done without us.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Ctrl-Z: the echo comes back while the program is stopped (the shell and whatever the user
// runs meanwhile need it); on continuing, the prompt is silent again.
void StopOnSignal(int signal) {
    const int savedErrno = errno;
    if (g_echoOff)
        ::tcsetattr(g_terminal, TCSAFLUSH, &g_saved);
    struct sigaction stop {};
    struct sigaction ours {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(signal, &stop, &ours);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);  // stops here until SIGCONT
    ::sigaction(signal, &ours, nullptr);
    if (g_echoOff)
        ::tcsetattr(g_terminal, TCSAFLUSH, &g_quiet);
    errno = savedErrno;
}

// Turns echo off on the terminal for its lifetime.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd, &g_saved) != 0)
            return;
        g_terminal = fd;
        struct sigaction action {};
        action.sa_handler = RestoreOnSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &action, &previous_[i]);
        struct sigaction stop {};
        stop.sa_handler = StopOnSignal;
        sigemptyset(&stop.sa_mask);
        ::sigaction(SIGTSTP, &stop, &previousStop_);
        g_quiet = g_saved;
        g_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        g_quiet.c_lflag |= ECHONL;  // the Enter still ends the line on screen
        g_echoOff = 1;
        active_ = ::tcsetattr(fd, TCSAFLUSH, &g_quiet) == 0;
        if (!active_)
            g_echoOff = 0;
    }
    ~EchoOff() {
        if (g_terminal != fd_)
            return;
        if (active_)
            ::tcsetattr(fd_, TCSAFLUSH, &g_saved);
        g_echoOff = 0;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &previous_[i], nullptr);
        ::sigaction(SIGTSTP, &previousStop_, nullptr);
        g_terminal = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool Active() const { return active_; }

  private:
    int fd_;
    bool active_ = false;
    struct sigaction previous_[std::size(kSignals)]{};
    struct sigaction previousStop_ {};
};

enum class LineRead { Line, End, TooLong, Failed };

// One line from fd, byte by byte so that nothing after it is consumed.
LineRead ReadLine(int fd, QByteArray* line) {
    line->clear();
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return LineRead::Failed;
        if (n == 0)
            return any ? LineRead::Line : LineRead::End;
        any = true;
        if (c == '\n')
            break;
        if (line->size() >= kMaxPasswordBytes)
            return LineRead::TooLong;
        line->append(c);
    }
    if (line->endsWith('\r'))
        line->chop(1);
    return LineRead::Line;
}

void Prompt(int fd, const char* text) {
    const std::size_t size = std::strlen(text);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, text + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

PasswordRead Decode(QByteArray& bytes, QString* password) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    *password = utf8.decode(bytes);
    bytes.fill('\0');
    if (utf8.hasError()) {
        password->clear();
        return PasswordRead::NotUtf8;
    }
    return PasswordRead::Ok;
}

PasswordRead FromLine(LineRead read, QByteArray& bytes, QString* password, QString* error) {
    switch (read) {
        case LineRead::Line:
            return Decode(bytes, password);
        case LineRead::End:
            return PasswordRead::NoInput;
        case LineRead::TooLong:
            bytes.fill('\0');
            return PasswordRead::TooLong;
        case LineRead::Failed:
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return PasswordRead::Failed;
    }
    return PasswordRead::Failed;
}

// Typed after the prompt, and a second time when `confirm`; one line from a pipe.
PasswordRead ReadTyped(const char* prompt, bool confirm, QString* password, QString* error) {
    // From here on the process holds a typed password: no core dump, no ptrace by others.
    ::prctl(PR_SET_DUMPABLE, 0);
    QByteArray first;
    if (!::isatty(STDIN_FILENO))
        return FromLine(ReadLine(STDIN_FILENO, &first), first, password, error);

    // Prompts go to the terminal itself, so that they show even with standard error redirected.
    int out = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    const bool ownOut = out >= 0;
    if (!ownOut)
        out = STDERR_FILENO;
    PasswordRead result = PasswordRead::Ok;
    {
        EchoOff quiet(STDIN_FILENO);
        if (!quiet.Active()) {
            *error = QStringLiteral("cannot turn off the echo of the terminal: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            result = PasswordRead::Failed;
        } else {
            Prompt(out, prompt);
            result = FromLine(ReadLine(STDIN_FILENO, &first), first, password, error);
            if (result == PasswordRead::Ok && confirm) {
                Prompt(out, "Again: ");
                QByteArray second;
                QString again;
                result = FromLine(ReadLine(STDIN_FILENO, &second), second, &again, error);
                if (result == PasswordRead::Ok && again != *password)
                    result = PasswordRead::Mismatch;
                again.fill(u'\0');
            }
            if (result != PasswordRead::Ok) {
                // Also the first entry when the two differ.
                password->fill(u'\0');
                password->clear();
            }
        }
    }
    if (ownOut)
        ::close(out);
    return result;
}

}  // namespace

PasswordRead ReadNewPassword(QString* password, QString* error) {
    return ReadTyped("New password: ", true, password, error);
}

PasswordRead ReadPassword(const char* prompt, QString* password, QString* error) {
    return ReadTyped(prompt, false, password, error);
}

}  // namespace config
