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

// Reads the key, refusing (like ssh with a private key) a file that is not a regular file of
// this user's, or that group or others may use: the key must be the user's alone.
KeyState ReadKey(const QString& path, Key& key, QString* why) {
    // Without waiting: a FIFO in the key's place is refused below, not waited on.
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            *why = QStringLiteral("it does not exist");
            return KeyState::Missing;
        }
        *why = QStringLiteral("it cannot be opened (%1)").arg(ErrnoText());
        return KeyState::Unusable;
    }
    KeyState state = KeyState::Loaded;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *why = ErrnoText();
        state = KeyState::Unusable;
    } else if (!S_ISREG(st.st_mode)) {
        *why = QStringLiteral("it is not a regular file");
        state = KeyState::Unusable;
    } else if (st.st_uid != ::geteuid()) {
        *why = QStringLiteral("it belongs to another user (uid %1); it must be yours, mode 0600")
                   .arg(st.st_uid);
        state = KeyState::Unusable;
    } else if ((st.st_mode & 077) != 0) {
        *why = QStringLiteral(
                   "group or others may use it (mode %1); it needs mode 0600 "
                   "(chmod 600 on it)")
                   .arg(QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'));
        state = KeyState::Unusable;
    } else if (st.st_size != static_cast<off_t>(kKeyBytes)) {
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
    if (!settings_fs::MakePrivateFolders(QFileInfo(folder).absolutePath()))
        FailKey(path, ErrnoText());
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

QString UnreadablePassword::Message() const {
    return QStringLiteral(
               "The stored password cannot be read: the secret key file \"%1\" does not open "
               "it: %2.\nPut the right key file back, or enter the password again in the "
               "plug-in's configuration dialog or with \"varnell-config set password\".")
        .arg(keyFile, reason);
}

bool IsProtectedForm(const QString& stored) {
    return stored.startsWith(QStringView(kProtectedMarker));
}

OpenedPassword OpenPassword(const std::optional<QString>& stored) {
    OpenedPassword out;
    if (!stored)
        return out;
    if (!IsProtectedForm(*stored)) {
        out.password = *stored;
        return out;
    }
    const QString path = SecretKeyPath();
    const auto fail = [&](const QString& reason) {
        out.unreadable = UnreadablePassword{path, reason};
        return std::move(out);
    };
    const QStringView marker(kProtectedMarker);
    const auto decoded =
        QByteArray::fromBase64Encoding(QStringView(*stored).mid(marker.size()).toLatin1(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < static_cast<qsizetype>(kNonceBytes + kMacBytes))
        return fail(QStringLiteral("the stored value is damaged (not a complete protected form)"));
    if (!SodiumReady())
        return fail(QStringLiteral("the cryptography library cannot start"));
    Key key;
    QString why;
    if (ReadKey(path, key, &why) != KeyState::Loaded)
        return fail(why);

    const auto* in = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
    const auto cipherSize = static_cast<std::size_t>(decoded.decoded.size()) - kNonceBytes;
    QByteArray plain(static_cast<qsizetype>(cipherSize - kMacBytes), '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + kNonceBytes,
                                   cipherSize, in, key.bytes) != 0) {
        return fail(QStringLiteral(
            "it holds another key, or the stored value was changed since it was protected"));
    }
    out.password = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), static_cast<std::size_t>(plain.size()));
    return out;
}

bool IsProtectedFormOf(const QString& stored, const QString& password) {
    if (!IsProtectedForm(stored))
        return false;
    OpenedPassword opened = OpenPassword(stored);
    const bool same = !opened.unreadable && opened.password == password;
    WipeText(opened.password);
    return same;
}

void WipeText(QString& text) {
    if (text.isDetached() && !text.isEmpty())
        sodium_memzero(const_cast<QChar*>(text.constData()),
                       static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}
