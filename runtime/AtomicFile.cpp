#include "runtime/AtomicFile.h"

#include <QByteArrayView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rt {

namespace {

// Another process (a second host) may be writing the same file; wait for it this long,
// trying again at short steps.
constexpr int kLockWaitMs = 2000;
constexpr auto kLockRetry = std::chrono::milliseconds(2);
// Symbolic links followed from the file's name to the file itself, as the system allows.
constexpr int kMaxLinks = 40;

// What a file that is not a regular one is, for error texts.
QString KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder, not a regular file");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a FIFO (named pipe), not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file");
    return QStringLiteral("it is not a regular file");
}

// Holds SIGXFSZ back from this thread while it lives, so that a write beyond the file-size
// limit fails with EFBIG instead of ending the process. A signal raised meanwhile is taken
// here; one that was already waiting stays waiting. The process's own handling of the signal
// is never changed. Keeps errno.
class FileSizeSignalHeld {
  public:
    FileSizeSignalHeld() {
        const int saved = errno;
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &signal_, &previous_);
        sigset_t pending;
        wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
        errno = saved;
    }
    ~FileSizeSignalHeld() {
        const int saved = errno;
        sigset_t pending;
        if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
            const timespec now{};
            sigtimedwait(&signal_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = saved;
    }
    FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
    FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

  private:
    sigset_t signal_;
    sigset_t previous_;
    bool wasPending_ = false;
};

// Takes the lock, waiting up to kLockWaitMs. QLockFile's own wait doubles its pauses (100,
// 200, 400 ms...), so a process that saves over and over, freeing the lock only for a moment,
// would starve it; short, even steps find those moments.
bool TakeLock(QLockFile& lock) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (lock.tryLock(0))
            return true;
        if (lock.error() != QLockFile::LockFailedError || waited.hasExpired(kLockWaitMs))
            return false;
        std::this_thread::sleep_for(kLockRetry);
    }
}

// A scratch file beside the target: closed and removed on every way out unless it was
// renamed into place.
class ScratchFile {
  public:
    ScratchFile() = default;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.isEmpty())
            ::unlink(path_.constData());
    }

    // An empty file, mode 0600, with a name nobody else uses; false with errno set otherwise.
    bool Create(const QString& target) {
        QByteArray name = NativePath(target) + ".XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        fd_ = fd;
        path_ = name;
        return ::fchmod(fd_, 0600) == 0;
    }
    int Fd() const { return fd_; }
    const QByteArray& Path() const { return path_; }
    bool Close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }
    void Keep() { path_.clear(); }

  private:
    QByteArray path_;
    int fd_ = -1;
};

// Reads fd to its end in pieces, handing each to take, which answers false to stop early;
// false with errno set when a read fails.
template <typename Take>
bool ReadPieces(int fd, Take&& take) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0 || !take(buffer, static_cast<qsizetype>(n)))
            return true;
    }
}

// Reads all of fd from its start; false with errno set on failure.
bool ReadAll(int fd, QByteArray* out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    out->clear();
    out->reserve(static_cast<qsizetype>(st.st_size));
    return ReadPieces(fd, [&](const char* piece, qsizetype size) {
        out->append(piece, size);
        return true;
    });
}

// Whether fd, read from its start, holds exactly the pieces of source end to end; false with
// errno set (0 for a mismatch) otherwise. Compares piece by piece, so no copy of the whole
// content is built.
bool HoldsExactly(int fd, const ContentSource& source) {
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    char buffer[65536];
    qsizetype have = 0;
    qsizetype used = 0;
    bool failed = false;
    // The next bytes of the file into buffer; 0 at its end, -1 (errno set) on failure.
    const auto refill = [&] {
        ssize_t n;
        do {
            n = ::read(fd, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        have = n > 0 ? static_cast<qsizetype>(n) : 0;
        used = 0;
        return n;
    };
    const bool same = source([&](QByteArrayView piece) {
        while (!piece.isEmpty()) {
            if (used == have) {
                const ssize_t n = refill();
                failed = n < 0;
                if (n <= 0)
                    return false;  // an error, or the file is shorter
            }
            const qsizetype n = std::min(piece.size(), have - used);
            if (std::memcmp(piece.data(), buffer + used, static_cast<std::size_t>(n)) != 0)
                return false;
            used += n;
            piece = piece.sliced(n);
        }
        return true;
    });
    if (failed)
        return false;
    if (!same || used < have) {
        errno = 0;
        return false;
    }
    // Nothing may follow.
    const ssize_t rest = refill();
    if (rest < 0)
        return false;
    errno = 0;
    return rest == 0;
}

// Writes size bytes from data to fd, retrying short writes and EINTR; false with errno set.
bool WriteBytes(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// The file that path names: path itself, or where the chain of symbolic links it starts
// ends (which need not exist yet). False with *why set when the chain cannot be followed.
bool ResolveLinks(const QString& path, QString* file, QString* why) {
    QString current = QFileInfo(path).absoluteFilePath();
    for (int links = 0; links <= kMaxLinks; ++links) {
        const QByteArray native = NativePath(current);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *file = current;
            return true;
        }
        char target[4096];
        const ssize_t size = ::readlink(native.constData(), target, sizeof target);
        if (size < 0 || size == static_cast<ssize_t>(sizeof target)) {
            if (size >= 0)
                errno = ENAMETOOLONG;
            *why = ErrnoText();
            return false;
        }
        const QString next = QFile::decodeName(QByteArray(target, size));
        current =
            QDir::isAbsolutePath(next) ? next : QFileInfo(current).absolutePath() + u'/' + next;
    }
    errno = ELOOP;
    *why = ErrnoText();
    return false;
}

}  // namespace

QByteArray NativePath(const QString& path) {
    return QFile::encodeName(path);
}

bool WriteAll(int fd, const QByteArray& data) {
    const FileSizeSignalHeld held;
    return WriteBytes(fd, data.constData(), data.size());
}

bool SyncDirectory(const QString& dir) {
    const int fd = ::open(NativePath(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool ReadWholeFile(const QString& path, std::optional<QByteArray>* content, QString* why) {
    content->reset();
    const QByteArray native = NativePath(path);
    // Looked at before it is opened: opening a FIFO waits for a writer, and opening a
    // device may act on it.
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        // A missing file, or a folder on its path that is no folder: there is no such file.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        *why = ErrnoText();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = KindOf(st.st_mode);
        return false;
    }
    // Without waiting, should another file have taken its place meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        *why = ErrnoText();
        return false;
    }
    QByteArray bytes;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        *why = KindOf(st.st_mode);
        ::close(fd);
        return false;
    }
    ok = ok && ReadAll(fd, &bytes);
    if (!ok)
        *why = ErrnoText();
    ::close(fd);
    if (ok)
        *content = std::move(bytes);
    return ok;
}

bool MakePrivateFolders(const QString& dir) {
    const QString clean = QDir::cleanPath(QDir(dir).absolutePath());
    struct stat st {};
    if (::stat(NativePath(clean).constData(), &st) == 0)
        return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !MakePrivateFolders(parent))
        return false;
    // mkdir takes the umask's bits away, never adds any: 0700 stays 0700 or less, and
    // chmod makes it exactly 0700.
    if (::mkdir(NativePath(clean).constData(), 0700) != 0)
        return errno == EEXIST;
    return ::chmod(NativePath(clean).constData(), 0700) == 0;
}

bool SourceEquals(const ContentSource& source, QByteArrayView expected) {
    qsizetype at = 0;
    const bool all = source([&](QByteArrayView piece) {
        if (piece.isEmpty())
            return true;  // no bytes, and maybe no data pointer for memcmp
        if (piece.size() > expected.size() - at ||
            std::memcmp(piece.data(), expected.data() + at,
                        static_cast<std::size_t>(piece.size())) != 0)
            return false;
        at += piece.size();
        return true;
    });
    return all && at == expected.size();
}

bool ReplaceFileContents(const QString& path, const ContentChange& change, QString* why) {
    QByteArray next;
    return ReplaceFileContentsStreamed(
        path,
        [&](const std::optional<QByteArray>& current, ContentSource* source, QString* refusal) {
            if (!change(current, &next, refusal))
                return false;
            *source = [&next](const PieceSink& put) { return put(next); };
            return true;
        },
        why);
}

bool ReplaceFileContentsStreamed(const QString& path, const StreamedChange& change, QString* why) {
    // Everything that writes, the lock file included, runs with the signal held back.
    const FileSizeSignalHeld held;
    // A symbolic link stays: the file it leads to is replaced, in that file's own folder
    // (a rename works only within one file system).
    QString file;
    if (!ResolveLinks(path, &file, why))
        return false;
    const QString folder = QFileInfo(file).absolutePath();
    if (!MakePrivateFolders(folder)) {
        *why = QStringLiteral("its folder cannot be created (%1)").arg(ErrnoText());
        return false;
    }
    QLockFile lock(file + QStringLiteral(".lock"));
    if (!TakeLock(lock)) {
        *why = lock.error() == QLockFile::LockFailedError
                   ? QStringLiteral("it is locked by another process")
                   : QStringLiteral("its lock file cannot be created");
        return false;
    }

    std::optional<QByteArray> current;
    if (!ReadWholeFile(file, &current, why))
        return false;
    ContentSource next;
    if (!change(current, &next, why))
        return false;
    // Nothing to change: the file is not touched at all (no scratch copy, no rename).
    if (SourceEquals(next, current ? QByteArrayView(*current) : QByteArrayView()))
        return true;

    ScratchFile scratch;
    const auto fail = [&] {
        *why = ErrnoText();
        return false;
    };
    if (!scratch.Create(file))
        return fail();
    bool written = true;
    next([&](QByteArrayView piece) {
        written = WriteBytes(scratch.Fd(), piece.data(), piece.size());
        return written;
    });
    if (!written || ::fsync(scratch.Fd()) != 0)
        return fail();
    // Read the copy back through the system: this proves that the system holds every byte
    // (some file systems, and full disks on them, can cut a write short without an error
    // from write(2)). It reads the system's cache, not the disk; that the disk has them is
    // what the fsync above reports.
    if (!HoldsExactly(scratch.Fd(), next)) {
        if (errno != 0)
            return fail();
        *why = QStringLiteral("the new content could not be written completely");
        return false;
    }
    if (!scratch.Close())
        return fail();
    if (::rename(scratch.Path().constData(), NativePath(file).constData()) != 0)
        return fail();
    scratch.Keep();
    // The new file is in place; a failure to flush the folder entry cannot be undone here.
    SyncDirectory(folder);
    return true;
}

}  // namespace rt
