#include "settings/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QSettings>
#include <QTemporaryFile>
#include <QVariant>
#include <cerrno>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/PluginError.h"
#include "runtime/ErrorInfo.h"
#include "settings/FileUtil.h"

namespace {

using settings_fs::ErrnoText;
using settings_fs::Native;

// Another process (a second host) may be writing the same file; wait for it this long.
constexpr int kLockWaitMs = 2000;

struct QStringHash {
    std::size_t operator()(const QString& s) const noexcept { return qHash(s); }
};

[[noreturn]] void FailWrite(const QString& file, const QString& why) {
    RaiseError(
        rt::err::kPathFileAccess,
        QStringLiteral("%1: cannot write the settings file \"%2\": %3")
            .arg(QString::fromStdU16String(rt::StandardDescription(rt::err::kPathFileAccess)), file,
                 why));
}

[[noreturn]] void FailRead(const QString& file) {
    RaiseError(
        rt::err::kPathFileAccess,
        QStringLiteral("%1: cannot read the settings file \"%2\"")
            .arg(QString::fromStdU16String(rt::StandardDescription(rt::err::kPathFileAccess)),
                 file));
}

// Scratch files of one commit, removed on every way out.
class ScratchFiles {
  public:
    ~ScratchFiles() {
        for (const QString& path : paths_)
            ::unlink(Native(path).constData());
    }
    void Add(const QString& path) { paths_.push_back(path); }
    void Forget(const QString& path) { std::erase(paths_, path); }

  private:
    std::vector<QString> paths_;
};

// A new, empty, open file beside target whose name nobody else uses.
std::unique_ptr<QTemporaryFile> CreateScratch(const QString& target, ScratchFiles& scratch) {
    auto file = std::make_unique<QTemporaryFile>(target + QStringLiteral(".XXXXXXXXXXXX"));
    file->setAutoRemove(false);
    if (!file->open())
        FailWrite(target, file->errorString());
    scratch.Add(file->fileName());
    return file;
}

QMap<QString, QVariant> AllValues(const QSettings& settings) {
    QMap<QString, QVariant> values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

qint64 MtimeMs(const struct stat& st) {
    return static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

using Change = std::pair<QString, std::optional<QString>>;  // full QSettings key, value

// Applies changes to file: read-modify-write under the lock QSettings itself uses.
//
// QSettings' own sync is not used on the real file: QSaveFile (Qt 6.4) renames a torn file
// into place when the final flush hits a full disk. So QSettings writes a scratch copy, the
// copy is read back from disk by a second QSettings and compared with what was meant, and
// only a proven-complete copy is renamed over the file. QSettings never holds unsaved
// changes for the real file, so a failure leaves nothing in its in-process cache either.
void WriteChanges(const QString& file, const std::vector<Change>& changes) {
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        FailWrite(file, QStringLiteral("its folder cannot be created"));

    QLockFile lock(file + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs)) {
        FailWrite(file, lock.error() == QLockFile::LockFailedError
                            ? QStringLiteral("it is locked by another process")
                            : QStringLiteral("its lock file cannot be created"));
    }

    struct stat before {};
    const bool existed = ::stat(Native(file).constData(), &before) == 0;
    if (!existed && errno != ENOENT)
        FailWrite(file, ErrnoText());
    if (existed && !S_ISREG(before.st_mode))
        FailWrite(file, QStringLiteral("not a regular file"));
    QByteArray old;
    if (existed) {
        QFile current(file);
        if (!current.open(QIODevice::ReadOnly))
            FailWrite(file, current.errorString());
        old = current.readAll();
        if (current.error() != QFileDevice::NoError)
            FailWrite(file, current.errorString());
    }

    ScratchFiles scratch;
    const auto copy = CreateScratch(file, scratch);
    const QString built = copy->fileName();
    if (copy->write(old) != old.size() || !copy->flush())
        FailWrite(file, copy->errorString());
    copy->close();

    QMap<QString, QVariant> expected;
    {
        QSettings writer(built, QSettings::IniFormat);
        // QSettings drops what it cannot parse when it writes the file back; refuse rather
        // than lose those bytes (a damaged or foreign file stays for the user to mend).
        // Sections are parsed on first use, so list the keys to parse them all.
        writer.allKeys();
        if (writer.status() == QSettings::FormatError) {
            FailWrite(file, QStringLiteral("it holds text that is not in the settings format, so "
                                           "it is left as it is"));
        }
        for (const auto& [key, value] : changes) {
            if (value) {
                writer.setValue(key, *value);
            } else {
                writer.remove(key);
            }
        }
        writer.sync();
        if (writer.status() == QSettings::AccessError)
            FailWrite(file, ErrnoText());
        expected = AllValues(writer);
    }

    // Read back under a name QSettings has never seen, so it parses the bytes on disk.
    const QString checked = CreateScratch(file, scratch)->fileName();
    if (::rename(Native(built).constData(), Native(checked).constData()) != 0) {
        FailWrite(file, ErrnoText());
    }
    scratch.Forget(built);
    {
        const QSettings reader(checked, QSettings::IniFormat);
        if (reader.status() != QSettings::NoError || AllValues(reader) != expected) {
            FailWrite(file, QStringLiteral("the new content could not be written completely"));
        }
    }

    const int fd = ::open(Native(checked).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        FailWrite(file, ErrnoText());
    const bool synced = ::fsync(fd) == 0;
    struct stat after {};
    const bool statted = ::fstat(fd, &after) == 0;
    if (synced && statted && existed && MtimeMs(after) <= MtimeMs(before)) {
        // QSettings notices a changed file by size and millisecond modification time; make
        // sure the new file differs from the old one in the latter.
        const qint64 ms = MtimeMs(before) + 1;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {ms / 1000, (ms % 1000) * 1000000}};
        ::futimens(fd, times);
    }
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    if (!synced || !statted)
        FailWrite(file, ErrnoText());

    if (::rename(Native(checked).constData(), Native(file).constData()) != 0) {
        FailWrite(file, ErrnoText());
    }
    scratch.Forget(checked);
    // The new file is in place; a failure to flush the folder entry cannot be undone here.
    settings_fs::SyncDirectory(folder);
}

}  // namespace

struct SettingsSection::Impl {
    QString file;
    QString group;  // "<level 1>/<level 2>", both encoded
    std::unique_ptr<QSettings> reader;
    std::vector<Change> pending;  // in the order written
    std::unordered_map<QString, std::optional<QString>, QStringHash> latest;

    QString FullKey(const QString& key) const { return group + u'/' + EncodeName(key); }
};

SettingsSection::SettingsSection(const QString& application, const QString& section)
    : impl_(std::make_unique<Impl>()) {
    impl_->file = FilePath(application);
    const qsizetype split = section.indexOf(u'\\');
    impl_->group = split < 0 ? EncodeName(section)
                             : EncodeName(QStringView(section).left(split)) + u'/' +
                                   EncodeName(QStringView(section).mid(split + 1));
    impl_->reader = std::make_unique<QSettings>(impl_->file, QSettings::IniFormat);
}

SettingsSection::~SettingsSection() = default;

std::optional<QString> SettingsSection::Read(const QString& key) const {
    const QString full = impl_->FullKey(key);
    if (const auto it = impl_->latest.find(full); it != impl_->latest.end())
        return it->second;
    // Reading never writes, so an access error here means the file exists but is unreadable;
    // answering defaults then would let the next save overwrite what could not be read.
    if (impl_->reader->status() == QSettings::AccessError)
        FailRead(impl_->file);
    if (!impl_->reader->contains(full))
        return std::nullopt;
    const QVariant value = impl_->reader->value(full);
    // A hand-edited value with unquoted commas reads as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString();
}

QString SettingsSection::Read(const QString& key, const QString& defaultValue) const {
    return Read(key).value_or(defaultValue);
}

void SettingsSection::Write(const QString& key, const QString& value) {
    // The file holds UTF-8: store what will read back (an unpaired surrogate cannot be held and
    // becomes "?").
    const QString text = QString::fromUtf8(value.toUtf8());
    const QString full = impl_->FullKey(key);
    impl_->pending.emplace_back(full, text);
    impl_->latest[full] = text;
}

void SettingsSection::Remove(const QString& key) {
    const QString full = impl_->FullKey(key);
    impl_->pending.emplace_back(full, std::nullopt);
    impl_->latest[full] = std::nullopt;
}

void SettingsSection::Commit() {
    if (impl_->pending.empty())
        return;
    // The changes leave this object whatever happens: after a failure it reads the file.
    const std::vector<Change> changes = std::exchange(impl_->pending, {});
    impl_->latest.clear();
    WriteChanges(impl_->file, changes);
    impl_->reader->sync();
}

QString SettingsSection::Folder() {
    return settings_fs::ConfigHome() + QStringLiteral("/app-settings");
}

QString SettingsSection::FilePath(const QString& application) {
    return Folder() + u'/' + EncodeName(application) + QStringLiteral(".ini");
}

QString SettingsSection::EncodeName(QStringView name) {
    if (name.isEmpty())
        return QStringLiteral("%");
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                           (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u' ' ||
                           (c == u'.' && i > 0);
        if (plain) {
            out += QChar(c);
        } else if (c < 0x100) {
            out += u'%';
            out += QLatin1Char(kHex[c >> 4]);
            out += QLatin1Char(kHex[c & 0xF]);
        } else {
            out += QStringLiteral("%u");
            for (int shift = 12; shift >= 0; shift -= 4)
                out += QLatin1Char(kHex[(c >> shift) & 0xF]);
        }
    }
    return out;
}
