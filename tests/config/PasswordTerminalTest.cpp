// `set password` on a terminal: the real program on a pseudo-terminal, as a user at a console
// meets it. The password is typed twice and never echoed; the terminal's echo is back on
// afterwards, also when the program is interrupted at the prompt, and while it is stopped. A
// protected project file's password is typed once.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/config/ConfigTestSupport.h"
#include "tests/config/KnxProjectFixture.h"

namespace {

// Runs argv as a shell runs a job: in a process group of its own in the terminal's
// foreground, so that Ctrl-Z really stops it (a lone session leader's group is orphaned, and
// the system ignores Ctrl-Z for it). Says "STOPPED" on the terminal when the job stops, and
// continues it on SIGUSR1; ends with the job's exit status.
[[noreturn]] void RunAsJob(char* const* argv) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
    ::signal(SIGTTOU, SIG_IGN);
    const pid_t job = ::fork();
    if (job == 0) {
        ::sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
        // Still ignoring SIGTTOU here: a new group is a background group until one of the
        // two tcsetpgrp calls lands, and a background tcsetpgrp would stop the job.
        ::setpgid(0, 0);
        ::tcsetpgrp(STDIN_FILENO, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(STDIN_FILENO, job);
    for (;;) {
        int status = 0;
        if (::waitpid(job, &status, WUNTRACED) != job)
            ::_exit(126);
        if (WIFSTOPPED(status)) {
            (void)!::write(STDOUT_FILENO, "STOPPED\n", 8);
            int signal = 0;
            ::sigwait(&usr1, &signal);
            ::tcsetpgrp(STDIN_FILENO, job);
            ::kill(-job, SIGCONT);
            continue;
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
    }
}

// varnell-config with a pseudo-terminal as its controlling terminal and standard streams.
class TerminalRun {
  public:
    explicit TerminalRun(const QStringList& args, bool asJob = false) {
        std::vector<QByteArray> storage;
        storage.push_back(BinPath("varnell-config").toLocal8Bit());
        for (const QString& a : args)
            storage.push_back(a.toLocal8Bit());
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (QByteArray& s : storage)
                argv.push_back(s.data());
            argv.push_back(nullptr);
            if (asJob)
                RunAsJob(argv.data());
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~TerminalRun() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }
    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Reads what the program shows until `text` appears (bounded wait).
    bool WaitForOutput(const QByteArray& text, int timeoutMs = 20000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!screen_.contains(text)) {
            if (!ReadSome(deadline))
                return false;
        }
        return true;
    }
    void Type(const QByteArray& keys) {
        ASSERT_EQ(::write(master_, keys.constData(), static_cast<size_t>(keys.size())),
                  keys.size());
    }
    // Reads until the program ends; its exit status, or -1 for a signal or a timeout.
    int Finish(int timeoutMs = 20000) {
        QDeadlineTimer deadline(timeoutMs);
        while (ReadSome(deadline)) {
        }
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_)
                break;
            if (deadline.hasExpired())
                return -1;
            ::poll(nullptr, 0, 10);
        }
        exited_ = true;
        signalled_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int Signal() const { return signalled_; }
    const QByteArray& Screen() const { return screen_; }
    int Master() const { return master_; }

  private:
    bool ReadSome(const QDeadlineTimer& deadline) {
        pollfd p{master_, POLLIN, 0};
        const int ready =
            ::poll(&p, 1, static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
        if (ready <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            return false;  // EIO once the program has closed the terminal
        screen_.append(buffer, n);
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int signalled_ = 0;
    QByteArray screen_;
};

TEST(PasswordTerminal, TypedTwiceWithoutEchoAndStoredProtected) {
    TerminalRun run({"set", "password"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForOutput("New password: ")) << run.Screen().toStdString();
    run.Type("Typed s3cret\r");
    ASSERT_TRUE(run.WaitForOutput("Again: ")) << run.Screen().toStdString();
    run.Type("Typed s3cret\r");
    EXPECT_EQ(run.Finish(), 0) << run.Screen().toStdString();
    EXPECT_FALSE(run.Screen().contains("s3cret")) << run.Screen().toStdString();
    EXPECT_TRUE(run.Screen().contains("Password: set")) << run.Screen().toStdString();
    EXPECT_EQ(ReadThroughPlugin().password, "Typed s3cret");
    EXPECT_EQ(SettingsBytes().indexOf("s3cret"), -1);
}

// The password of a protected project file, typed once and never echoed.
TEST(PasswordTerminal, AProjectPasswordIsTypedOnceWithoutEcho) {
    QTemporaryDir dir;
    testing_knx::ProjectShape shape;
    shape.installations =
        "<Installation Name=\"\"><GroupAddresses><GroupRanges>" +
        testing_knx::GroupAddressXml(1, 2305, QStringLiteral("Flur"), QStringLiteral("DPST-1-1")) +
        "</GroupRanges></GroupAddresses></Installation>\n";
    shape.zipPassword = "Typed s3cret";
    const QString path = testing_knx::WriteProject(dir.path(), QStringLiteral("p.knxproj"), shape);
    TerminalRun run({"import", path});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForOutput("Project password: ")) << run.Screen().toStdString();
    run.Type("Typed s3cret\r");
    EXPECT_EQ(run.Finish(), 0) << run.Screen().toStdString();
    EXPECT_FALSE(run.Screen().contains("s3cret")) << run.Screen().toStdString();
    EXPECT_FALSE(run.Screen().contains("Again")) << run.Screen().toStdString();
    EXPECT_EQ(ReadThroughPlugin().rows, (QList<QStringList>{Row("Flur", "1/1/1", "Switch", 1)}));
}

TEST(PasswordTerminal, TwoDifferentPasswordsWriteNothing) {
    TerminalRun run({"set", "password"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForOutput("New password: "));
    run.Type("first\r");
    ASSERT_TRUE(run.WaitForOutput("Again: "));
    run.Type("second\r");
    EXPECT_EQ(run.Finish(), 2) << run.Screen().toStdString();
    EXPECT_TRUE(run.Screen().contains("differ")) << run.Screen().toStdString();
    EXPECT_TRUE(SettingsBytes().isEmpty());
}

// Ctrl-C at the prompt: the program ends by the signal as usual, and the terminal echoes
// again (a terminal left silent would hide everything the user types next).
TEST(PasswordTerminal, InterruptAtThePromptRestoresTheEcho) {
    TerminalRun run({"set", "password"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForOutput("New password: "));
    run.Type("half");
    run.Type(QByteArray(1, '\x03'));  // the terminal's interrupt character
    EXPECT_EQ(run.Finish(), -1);
    EXPECT_EQ(run.Signal(), SIGINT);
    termios settings{};
    ASSERT_EQ(::tcgetattr(run.Master(), &settings), 0);
    EXPECT_NE(settings.c_lflag & ECHO, 0u) << "the terminal was left without echo";
    EXPECT_TRUE(SettingsBytes().isEmpty());
}

// Ctrl-Z at the prompt: while the program is stopped the terminal echoes again (the shell
// and what the user runs meanwhile need it); when it continues, the prompt is silent again
// and the password is taken as usual.
TEST(PasswordTerminal, CtrlZGivesTheEchoBackWhileStopped) {
    TerminalRun run({"set", "password"}, true);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForOutput("New password: ")) << run.Screen().toStdString();
    run.Type(QByteArray(1, '\x1a'));  // the terminal's suspend character
    ASSERT_TRUE(run.WaitForOutput("STOPPED")) << run.Screen().toStdString();
    termios settings{};
    ASSERT_EQ(::tcgetattr(run.Master(), &settings), 0);
    EXPECT_NE(settings.c_lflag & ECHO, 0u) << "stopped with the echo off";

    ASSERT_EQ(::kill(run.Pid(), SIGUSR1), 0);  // fg
    QDeadlineTimer deadline(20000);
    while (::tcgetattr(run.Master(), &settings) == 0 && (settings.c_lflag & ECHO) != 0 &&
           !deadline.hasExpired()) {
        ::poll(nullptr, 0, 10);
    }
    ASSERT_EQ(settings.c_lflag & ECHO, 0u) << "the echo did not go off again";
    run.Type("after-stop\r");
    ASSERT_TRUE(run.WaitForOutput("Again: ")) << run.Screen().toStdString();
    run.Type("after-stop\r");
    EXPECT_EQ(run.Finish(), 0) << run.Screen().toStdString();
    EXPECT_FALSE(run.Screen().contains("after-stop")) << run.Screen().toStdString();
    EXPECT_EQ(ReadThroughPlugin().password, "after-stop");
}

}  // namespace
