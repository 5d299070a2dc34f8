// The real varnell-host with the real module, as a child process, against settings files and
// a class registry that fail the way real installations do: a save step that fails inside
// the system (injected with a preload library in the child), a file-size limit with the
// signal's default handling, a FIFO or device where the settings file should be, two hosts
// saving the same file at once, and a registry with a line that cannot be read. The host
// lives, the call fails with an error naming the file, and no stored byte is lost.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "runtime/IniDocument.h"
#include "runtime/Registry.h"
#include "settings/SettingsStore.h"
#include "tests/host/HostProcess.h"
#include "tests/support/WaitFor.h"

namespace {

constexpr int kWaitMs = 60000;
const QString kApp = QStringLiteral("App");

QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList FolderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Settings whose Term has to write (the password is in plain text, so Term protects it),
// with enough devices to make the file a few kilobytes long.
QByteArray SettingsToSave() {
    QByteArray bytes =
        "; edited by hand\n[Plugins]\nVarnell.out\\Server=127.0.0.1\nVarnell.out\\Port=1\n"
        "Varnell.out\\PW=plain secret\nVarnell.out\\DelayedStart=False\n"
        "Varnell.out\\EntryCount=40\n";
    for (int k = 1; k <= 40; ++k) {
        const QByteArray n = QByteArray::number(k);
        bytes += "Varnell.out\\EntryName_" + n + "=Device " + n +
                 "\nVarnell.out\\EntryGroupAddress_" + n + "=" + QByteArray::number(2560 + k) +
                 "\nVarnell.out\\EntryType_" + n + "=0\nVarnell.out\\EntryDMXAddress_" + n + "=" +
                 n + "\n";
    }
    return bytes;
}

// Runs varnell-host with extra environment variables and, when given, a step that the child
// runs before the host starts (after fork, before exec), with bounded waits.
HostResult RunHostWith(const QStringList& arguments, const QByteArray& input,
                       const std::vector<std::pair<QString, QString>>& environment,
                       const std::function<void()>& inChild = {}) {
    QProcess process;
    SetUpHost(process, arguments);
    QProcessEnvironment env = process.processEnvironment();
    for (const auto& [name, value] : environment)
        env.insert(name, value);
    process.setProcessEnvironment(env);
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start();
    HostResult result;
    if (!process.waitForStarted(kWaitMs)) {
        result.errors = process.errorString();
        return result;
    }
    process.write(input);
    process.closeWriteChannel();
    result.finished = WaitFor([&] { return process.state() == QProcess::NotRunning; }, kWaitMs);
    if (!result.finished) {
        process.kill();
        WaitFor([&] { return process.state() == QProcess::NotRunning; }, 5000);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.lines = SplitLines(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

std::string Text(const HostResult& r) {
    return (r.lines.join('\n') + "\n--- stderr:\n" + r.errors).toStdString();
}

class FileFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(HostPath())) << HostPath().toStdString();
        const HostResult registered = RunHost({"register", BuiltModulePath()});
        ASSERT_EQ(registered.exitCode, 0) << registered.errors.toStdString();
        // The file's real path: the preload library compares it with what the system sees.
        ASSERT_TRUE(QDir().mkpath(SettingsSection::Folder()));
        folder_ = QFileInfo(SettingsSection::Folder()).canonicalFilePath();
        file_ = folder_ + QStringLiteral("/App.ini");
        ASSERT_EQ(QFileInfo(file_).absoluteFilePath(), SettingsSection::FilePath(kApp));
    }

    QString folder_;
    QString file_;
};

// --- A save step that fails inside the system ---

struct Injected {
    const char* fault;
    const char* reason;  // in Term's error
};

void PrintTo(const Injected& i, std::ostream* os) {
    *os << i.fault;
}

class InjectedFault : public FileFaults, public ::testing::WithParamInterface<Injected> {};

// Each step of the atomic save is needed: a save that wrote the file in place, skipped the
// sync or the read-back, or renamed a copy it had not proven complete would let the failure
// through to the file, or report success.
TEST_P(InjectedFault, TermFailsAndTheFileStaysAsItWas) {
    const QByteArray before = SettingsToSave();
    WriteFile(file_, before);
    const QByteArray script = "init App Varnell.out\nterm\nname\n";

    const HostResult failed =
        RunHostWith({"run"}, script,
                    {{"LD_PRELOAD", QString::fromUtf8(VARNELL_FAULT_INJECT_PATH)},
                     {"VARNELL_FAULT", QString::fromLatin1(GetParam().fault)},
                     {"VARNELL_FAULT_FILE", file_},
                     {"ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") +
                                          QStringLiteral(":verify_asan_link_order=0")}});
    ASSERT_TRUE(failed.finished) << Text(failed);
    EXPECT_EQ(failed.exitCode, 0) << Text(failed);
    ASSERT_EQ(failed.lines.size(), 3) << Text(failed);
    EXPECT_EQ(failed.lines[0], QStringLiteral("Init -> False"));
    EXPECT_EQ(failed.lines[1],
              QStringLiteral("Term -> error 75: Path/File access error: cannot write the "
                             "settings file \\\"%1\\\": %2")
                  .arg(file_, QString::fromLatin1(GetParam().reason)));
    EXPECT_EQ(failed.lines[2], QStringLiteral("PluginName -> \"Varnell Plugin\""));
    EXPECT_EQ(Bytes(file_), before);
    EXPECT_EQ(FolderEntries(folder_), QStringList{QStringLiteral("App.ini")});

    // The same session without the fault saves: the failure came from the injected step.
    const HostResult saved = RunHostWith({"run"}, script, {});
    EXPECT_EQ(saved.lines,
              QStringList({QStringLiteral("Init -> False"), QStringLiteral("Term -> False"),
                           QStringLiteral("PluginName -> \"Varnell Plugin\"")}))
        << Text(saved);
    EXPECT_NE(Bytes(file_), before);
    EXPECT_EQ(Bytes(file_).indexOf("plain secret"), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InjectedFault,
    ::testing::Values(Injected{"write", "the new content could not be written completely"},
                      Injected{"fsync", "Input/output error"},
                      Injected{"rename", "Input/output error"}),
    [](const auto& info) { return std::string(info.param.fault); });

// --- A file-size limit, the signal handled the default way ---

// Under a file-size limit (prlimit --fsize, a quota) a write past it raises SIGXFSZ, whose
// default action ends the process. The host here has that default: Term must fail with
// the system's reason, and the host go on and end normally.
TEST_F(FileFaults, FileSizeLimitFailsTermAndTheHostLivesOn) {
    const QByteArray before = SettingsToSave();
    ASSERT_GT(before.size(), 2048);
    WriteFile(file_, before);

    const HostResult r = RunHostWith({"run"}, "init App Varnell.out\nterm\nname\nterm\n", {}, [] {
        std::signal(SIGXFSZ, SIG_DFL);
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGXFSZ);
        sigprocmask(SIG_UNBLOCK, &mask, nullptr);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(r.finished) << Text(r);
    EXPECT_EQ(r.exitCode, 0) << "the host did not end normally\n" << Text(r);
    // The host escapes quotes in error texts.
    const QString error = QStringLiteral(
                              "Term -> error 75: Path/File access error: cannot write the "
                              "settings file \\\"%1\\\": File too large")
                              .arg(file_);
    EXPECT_EQ(r.lines, QStringList({QStringLiteral("Init -> False"), error,
                                    QStringLiteral("PluginName -> \"Varnell Plugin\""), error}))
        << Text(r);
    EXPECT_EQ(Bytes(file_), before);
    EXPECT_EQ(FolderEntries(folder_), QStringList{QStringLiteral("App.ini")});
}

// --- Something else than a regular file in the settings file's place ---

enum class NotAFile { Fifo, Device, Folder };

void PrintTo(NotAFile n, std::ostream* os) {
    *os << (n == NotAFile::Fifo ? "fifo" : n == NotAFile::Device ? "device" : "folder");
}

class NotARegularFile : public FileFaults, public ::testing::WithParamInterface<NotAFile> {};

// Reading a FIFO waits for a writer, and /dev/zero never ends: both are refused before they
// are read, at once, naming the file. The host goes on.
TEST_P(NotARegularFile, InitAndSavesAreRefusedAtOnceNamingIt) {
    QString kind;
    switch (GetParam()) {
        case NotAFile::Fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(file_).constData(), 0600), 0);
            kind = QStringLiteral("it is a FIFO (named pipe), not a regular file");
            break;
        case NotAFile::Device:
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), file_));
            kind = QStringLiteral("it is a device, not a regular file");
            break;
        case NotAFile::Folder:
            ASSERT_TRUE(QDir().mkpath(file_));
            kind = QStringLiteral("it is a folder, not a regular file");
            break;
    }
    const HostResult r = RunHostWith(
        {"run"}, "init App Varnell.out\nstore set App Plugins\\Varnell.out Server x\nterm\nname\n",
        {});
    ASSERT_TRUE(r.finished) << "the host hung on the file\n" << Text(r);
    EXPECT_EQ(r.exitCode, 0) << Text(r);
    EXPECT_EQ(
        r.lines,
        QStringList({QStringLiteral("Init -> error 75: Path/File access error: cannot read the "
                                    "settings file \\\"%1\\\": %2")
                         .arg(file_, kind),
                     QStringLiteral("store -> error 75: Path/File access error: cannot write the "
                                    "settings file \\\"%1\\\": %2")
                         .arg(file_, kind),
                     QStringLiteral("Term -> False"),
                     QStringLiteral("PluginName -> \"Varnell Plugin\"")}))
        << Text(r);
    const QFileInfo after(file_);
    switch (GetParam()) {
        case NotAFile::Fifo: {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(file_).constData(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            break;
        }
        case NotAFile::Device:
            EXPECT_EQ(after.symLinkTarget(), QStringLiteral("/dev/zero"));
            break;
        case NotAFile::Folder:
            EXPECT_TRUE(after.isDir());
            break;
    }
    EXPECT_EQ(FolderEntries(folder_), QStringList{QStringLiteral("App.ini")});
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotARegularFile,
                         ::testing::Values(NotAFile::Fifo, NotAFile::Device, NotAFile::Folder),
                         [](const auto& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// --- Two hosts saving the same file at once ---

// Each host commits its own keys one by one while the other does the same. Every commit
// reads the file, changes it and replaces it under the file's lock: without the lock one
// host would write back a file that lacks the other's latest key. The file read meanwhile
// is always whole.
TEST_F(FileFaults, TwoHostsSavingAtOnceLoseNoKeyAndNeverTearTheFile) {
    constexpr int kKeys = 120;
    WriteFile(file_, "; shared\n[Host]\nKeep=1\n");
    QProcess hosts[2];
    for (int h = 0; h < 2; ++h) {
        QByteArray script;
        for (int i = 0; i < kKeys; ++i) {
            script += "store set App Plugins\\Varnell.out Host" + QByteArray::number(h) + "_" +
                      QByteArray::number(i) + " " + QByteArray::number(i * 7 + h) + "\n";
        }
        SetUpHost(hosts[h], {"run"});
        hosts[h].start();
        ASSERT_TRUE(hosts[h].waitForStarted(kWaitMs));
        hosts[h].write(script);
        hosts[h].closeWriteChannel();
    }
    int reads = 0;
    QString torn;
    const bool ended = WaitFor(
        [&] {
            const QByteArray now = Bytes(file_);
            rt::IniDocument::Problem problem;
            if (!rt::IniDocument::Parse(now, &problem) || !now.contains("[Host]\nKeep=1\n"))
                torn = QString::fromUtf8(now);
            ++reads;
            return hosts[0].state() == QProcess::NotRunning &&
                   hosts[1].state() == QProcess::NotRunning;
        },
        kWaitMs * 2);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(torn.isEmpty()) << "a reader saw: " << torn.toStdString();
    EXPECT_GT(reads, 2);
    for (QProcess& host : hosts) {
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(host.exitCode(), 0);
        EXPECT_EQ(host.readAllStandardOutput().toStdString(), "") << "a store command failed";
    }
    const SettingsSection stored(kApp, QStringLiteral("Plugins\\Varnell.out"));
    int lost = 0;
    for (int h = 0; h < 2; ++h) {
        for (int i = 0; i < kKeys; ++i) {
            const std::optional<QString> value =
                stored.Read(QStringLiteral("Host%1_%2").arg(h).arg(i));
            if (value != QString::number(i * 7 + h))
                ++lost;
        }
    }
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(Bytes(file_).startsWith("; shared\n[Host]\nKeep=1\n"));
    EXPECT_EQ(FolderEntries(folder_), QStringList{QStringLiteral("App.ini")});
}

// --- A class registry with a line that cannot be read ---

// Both commands name the registry file and its line; neither says the class is not
// registered nor suggests registering, which could not write over the file anyway.
TEST_F(FileFaults, DamagedRegistryIsNamedWithItsLineByRunAndRegister) {
    const QString registry = QString::fromStdString(rt::ClassRegistry::Location());
    QByteArray bytes = Bytes(registry);
    ASSERT_FALSE(bytes.isEmpty());
    bytes.insert(bytes.indexOf('\n') + 1, "a line some editor left\n");
    WriteFile(registry, bytes);
    const QString where =
        QStringLiteral(
            "the class registry '%1' cannot be read: line 2 is neither a [section], "
            "a key=value line nor a comment")
            .arg(registry);

    const HostResult run = RunHost({"run"}, "name\n");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.lines.isEmpty()) << Text(run);
    EXPECT_TRUE(run.errors.contains(where)) << Text(run);
    EXPECT_FALSE(run.errors.contains(QStringLiteral("is not registered"))) << Text(run);
    EXPECT_FALSE(run.errors.contains(QStringLiteral(" register "))) << Text(run);

    const HostResult registered = RunHost({"register", BuiltModulePath()});
    ASSERT_TRUE(registered.finished);
    EXPECT_EQ(registered.exitCode, 1);
    EXPECT_TRUE(registered.errors.contains(where)) << Text(registered);
    EXPECT_EQ(Bytes(registry), bytes);
}

}  // namespace
