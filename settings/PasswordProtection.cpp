#include "settings/PasswordProtection.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/PluginError.h"
#include "runtime/ErrorInfo.h"
#include "settings/FileUtil.h"

namespace {

using settings_fs::ErrnoText;
using settings_fs::Native;

constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacBytes = crypto_secretbox_MACBYTES;

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;  // once per process; thread-safe static
    return ready;
}

// The key, wiped when it goes out of scope.
struct Key {
    unsigned char bytes[kKeyBytes];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

[[noreturn]] void FailKey(const QString& path, const QString& why) {
    RaiseError(
        rt::err::kPathFileAccess,
        QStringLiteral("%1: secret key file \"%2\": %3")
            .arg(QString::fromStdU16String(rt::StandardDescription(rt::err::kPathFileAccess)), path,
                 why));
}

enum class KeyState { Loaded, Missing, Unusable };

KeyState ReadKey(const QString& path, Key& key, QString* why) {
    // Without waiting: a FIFO in the key's place is refused below, not waited on.
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return KeyState::Missing;
        *why = ErrnoText();
        return KeyState::Unusable;
    }
    KeyState state = KeyState::Loaded;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *why = ErrnoText();
        state = KeyState::Unusable;
    } else if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeyBytes)) {
        *why = QStringLiteral("it does not hold a key of %1 bytes").arg(kKeyBytes);
        state = KeyState::Unusable;
    } else {
        std::size_t got = 0;
        while (got < kKeyBytes) {
            const ssize_t n = ::read(fd, key.bytes + got, kKeyBytes - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (got != kKeyBytes) {
            *why = QStringLiteral("it cannot be read completely");
            state = KeyState::Unusable;
        }
    }
    ::close(fd);
    return state;
}

void EnsureKeyFolder(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    if (::mkdir(Native(folder).constData(), 0700) == 0)
        return;
    if (errno != EEXIST)
        FailKey(path, ErrnoText());
    struct stat st {};
    if (::stat(Native(folder).constData(), &st) != 0)
        FailKey(path, ErrnoText());
    if (!S_ISDIR(st.st_mode))
        FailKey(path, QStringLiteral("its folder is not a directory"));
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(Native(folder).constData(), 0700);
}

// Makes a new key and publishes it complete: written to a private file first (O_EXCL, mode
// 0600), then linked to its name, which fails if another process got there first; that
// process's key is then the one to use.
void CreateKey(const QString& path, Key& key) {
    EnsureKeyFolder(path);
    randombytes_buf(key.bytes, sizeof key.bytes);

    QByteArray scratch = Native(path) + ".XXXXXX";
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0)
        FailKey(path, ErrnoText());
    bool ok = ::fchmod(fd, 0600) == 0 &&
              settings_fs::WriteAll(fd, QByteArray::fromRawData(
                                            reinterpret_cast<const char*>(key.bytes), kKeyBytes)) &&
              ::fsync(fd) == 0;
    int saved = errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(scratch.constData());
        errno = saved;
        FailKey(path, ErrnoText());
    }
    const bool linked = ::link(scratch.constData(), Native(path).constData()) == 0;
    saved = errno;
    ::unlink(scratch.constData());
    if (linked) {
        settings_fs::SyncDirectory(QFileInfo(path).absolutePath());
        return;
    }
    errno = saved;
    if (errno != EEXIST)
        FailKey(path, ErrnoText());
    QString why;
    if (ReadKey(path, key, &why) != KeyState::Loaded)
        FailKey(path, why);
}

}  // namespace

QString SecretKeyPath() {
    return settings_fs::DataHome() + QStringLiteral("/varnell/secret.key");
}

QString ProtectPassword(const QString& password) {
    if (!SodiumReady()) {
        RaiseError(
            rt::err::kInternalError,
            QStringLiteral("%1: the cryptography library cannot start")
                .arg(QString::fromStdU16String(rt::StandardDescription(rt::err::kInternalError))));
    }
    const QString path = SecretKeyPath();
    Key key;
    QString why;
    switch (ReadKey(path, key, &why)) {
        case KeyState::Loaded:
            break;
        case KeyState::Missing:
            CreateKey(path, key);
            break;
        case KeyState::Unusable:
            FailKey(path, why);
    }

    QByteArray plain = password.toUtf8();
    QByteArray box(static_cast<qsizetype>(kNonceBytes + kMacBytes) + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(out, kNonceBytes);
    crypto_secretbox_easy(out + kNonceBytes,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), out, key.bytes);
    sodium_memzero(plain.data(), static_cast<std::size_t>(plain.size()));
    return QString::fromUtf16(kProtectedMarker) + QString::fromLatin1(box.toBase64());
}

namespace {

// The password that stored protects, when stored is in protected form and authenticates
// under the user's key; nullopt otherwise.
std::optional<QString> Unprotected(const QString& stored) {
    const QStringView marker(kProtectedMarker);
    if (!stored.startsWith(marker))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        QStringView(stored).mid(marker.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < static_cast<qsizetype>(kNonceBytes + kMacBytes)) {
        return std::nullopt;
    }
    if (!SodiumReady())
        return std::nullopt;
    Key key;
    QString why;
    if (ReadKey(SecretKeyPath(), key, &why) != KeyState::Loaded)
        return std::nullopt;

    const auto* in = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
    const auto cipherSize = static_cast<std::size_t>(decoded.decoded.size()) - kNonceBytes;
    QByteArray plain(static_cast<qsizetype>(cipherSize - kMacBytes), '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + kNonceBytes,
                                   cipherSize, in, key.bytes) != 0) {
        return std::nullopt;
    }
    QString password = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), static_cast<std::size_t>(plain.size()));
    return password;
}

}  // namespace

QString UnprotectPassword(const QString& stored) {
    return Unprotected(stored).value_or(stored);
}

bool IsProtectedFormOf(const QString& stored, const QString& password) {
    return Unprotected(stored) == password;
}
