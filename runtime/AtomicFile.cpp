#include "runtime/AtomicFile.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rt {

namespace {

// Another process (a second host) may be writing the same file; wait for it this long.
constexpr int kLockWaitMs = 2000;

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

// Whether fd, read from its start, holds exactly expected; false with errno set (0 for a
// mismatch) otherwise. Compares piece by piece, so no second copy of the content is built.
bool HoldsExactly(int fd, QByteArrayView expected) {
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    qsizetype at = 0;
    bool same = true;
    const bool read = ReadPieces(fd, [&](const char* piece, qsizetype size) {
        same = size <= expected.size() - at &&
               std::memcmp(piece, expected.data() + at, static_cast<std::size_t>(size)) == 0;
        at += size;
        return same;
    });
    if (!read)
        return false;
    errno = 0;
    return same && at == expected.size();
}

}  // namespace

QByteArray NativePath(const QString& path) {
    return QFile::encodeName(path);
}

bool WriteAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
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
    const int fd = ::open(NativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file, or a folder on its path that is no folder: there is no such file.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        *why = ErrnoText();
        return false;
    }
    struct stat st {};
    QByteArray bytes;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("not a regular file");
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

bool ReplaceFileContents(const QString& path, const ContentChange& change, QString* why) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("its folder cannot be created");
        return false;
    }
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs)) {
        *why = lock.error() == QLockFile::LockFailedError
                   ? QStringLiteral("it is locked by another process")
                   : QStringLiteral("its lock file cannot be created");
        return false;
    }

    std::optional<QByteArray> current;
    if (!ReadWholeFile(path, &current, why))
        return false;
    QByteArray next;
    if (!change(current, &next, why))
        return false;

    ScratchFile scratch;
    const auto fail = [&] {
        *why = ErrnoText();
        return false;
    };
    if (!scratch.Create(path) || !WriteAll(scratch.Fd(), next) || ::fsync(scratch.Fd()) != 0)
        return fail();
    // Read back what reached the disk: a full disk can cut a write short without an error
    // from write(2) on some file systems, and only a proven-complete copy may replace the file.
    if (!HoldsExactly(scratch.Fd(), next)) {
        if (errno != 0)
            return fail();
        *why = QStringLiteral("the new content could not be written completely");
        return false;
    }
    if (!scratch.Close())
        return fail();
    if (::rename(scratch.Path().constData(), NativePath(path).constData()) != 0)
        return fail();
    scratch.Keep();
    // The new file is in place; a failure to flush the folder entry cannot be undone here.
    SyncDirectory(folder);
    return true;
}

}  // namespace rt
