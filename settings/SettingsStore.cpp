#include "settings/SettingsStore.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/PluginError.h"
#include "runtime/AtomicFile.h"
#include "runtime/ErrorInfo.h"
#include "runtime/IniDocument.h"
#include "settings/FileUtil.h"

namespace {

struct QStringHash {
    std::size_t operator()(const QString& s) const noexcept { return qHash(s); }
};

QString AccessError() {
    return QString::fromStdU16String(rt::StandardDescription(rt::err::kPathFileAccess));
}

[[noreturn]] void FailWrite(const QString& file, const QString& why) {
    RaiseError(rt::err::kPathFileAccess,
               QStringLiteral("%1: cannot write the settings file \"%2\": %3")
                   .arg(AccessError(), file, why));
}

[[noreturn]] void FailRead(const QString& file, const QString& why) {
    RaiseError(rt::err::kPathFileAccess,
               QStringLiteral("%1: cannot read the settings file \"%2\": %3")
                   .arg(AccessError(), file, why));
}

QString Unreadable(const rt::IniDocument::Problem& problem) {
    return QStringLiteral("line %1 %2").arg(problem.line).arg(problem.reason);
}

// The characters a name keeps as they are, looked up in a table: every key of a read or a
// write passes here, so the test is one load a character.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (char c = 'A'; c <= 'Z'; ++c)
        plain[static_cast<std::size_t>(c)] = plain[static_cast<std::size_t>(c - 'A' + 'a')] = true;
    for (char c = '0'; c <= '9'; ++c)
        plain[static_cast<std::size_t>(c)] = true;
    plain['-'] = plain['_'] = plain[' '] = plain['.'] = true;
    return plain;
}();

// Whether name is its own encoded form (EncodeName leaves it as it is): not empty, not
// starting with ".", only characters that stay.
bool IsPlainName(QStringView name) {
    if (name.isEmpty())
        return false;
    // Each character's low byte looked up, its high bits gathered apart: fewer steps a
    // character than a test of each (every read tests its key here).
    bool allPlain = name.front() != u'.';
    char16_t high = 0;
    for (const QChar c : name) {
        high |= c.unicode();
        allPlain &= kPlain[c.unicode() & 0xFF];
    }
    return allPlain && high < 128;
}

// SettingsSection::EncodeName, appended to out.
void AppendEncodedName(QString& out, QStringView name) {
    if (name.isEmpty()) {
        out += u'%';
        return;
    }
    if (IsPlainName(name)) {
        out += name;  // the common case: nothing to encode
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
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
}

// SettingsSection::EncodeName, appended to out in ASCII (the only characters it writes).
void AppendEncodedNameBytes(QByteArray& out, QStringView name) {
    // The common case, a plain name, written through a pointer after one resize while it is
    // told plain: one pass.
    const qsizetype at = out.size();
    out.resize(at + name.size());
    char* p = out.data() + at;
    bool allPlain = !name.isEmpty() && name.front() != u'.';
    for (const QChar c : name) {
        allPlain &= c.unicode() < 128 && kPlain[c.unicode() & 127];
        *p++ = static_cast<char>(c.unicode());
    }
    if (allPlain)
        return;
    out.truncate(at);
    QString encoded;
    AppendEncodedName(encoded, name);
    out += encoded.toLatin1();
}

// value in UTF-8, appended to out through a pointer after one resize (a name with an umlaut
// costs no temporary string). An unpaired surrogate cannot be held in UTF-8; it becomes what
// QString::toUtf8 makes of it, which is what the file will read back.
void AppendUtf8(QByteArray& out, QStringView value) {
    char16_t wide = 0;
    for (const QChar c : value)
        wide |= c.unicode();
    const qsizetype at = out.size();
    if (wide < 0x80) {
        out.resize(at + value.size());
        std::transform(value.begin(), value.end(), out.data() + at,
                       [](QChar c) { return static_cast<char>(c.unicode()); });
        return;
    }
    // At most three bytes for each UTF-16 unit (a pair's four bytes are two units').
    out.resize(at + value.size() * 3);
    auto* p = reinterpret_cast<unsigned char*>(out.data() + at);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char32_t c = value[i].unicode();
        if (c < 0x80) {
            *p++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || c > 0xDFFF) {
            *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0xDC00 && i + 1 < value.size() && value[i + 1].isLowSurrogate()) {
            const char32_t full = QChar::surrogateToUcs4(value[i], value[i + 1]);
            ++i;
            *p++ = static_cast<unsigned char>(0xF0 | (full >> 18));
            *p++ = static_cast<unsigned char>(0x80 | ((full >> 12) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | ((full >> 6) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (full & 0x3F));
        } else {
            // Rare: Qt's own conversion decides what an unpaired surrogate becomes.
            out.truncate(at);
            out += value.toUtf8();
            return;
        }
    }
    out.truncate(reinterpret_cast<char*>(p) - out.constData());
}

// utf8 decoded into buffer, which is reused: ASCII without an allocation once it is large
// enough.
QStringView DecodeInto(QString& buffer, QByteArrayView utf8) {
    if (std::any_of(utf8.begin(), utf8.end(), [](char c) { return c & 0x80; })) {
        buffer = QString::fromUtf8(utf8);
        return buffer;
    }
    buffer.resize(utf8.size());
    std::transform(utf8.begin(), utf8.end(), buffer.data(),
                   [](char c) { return QChar(static_cast<char16_t>(c)); });
    return buffer;
}

// The last parse of a file that its section read and left unchanged, kept when the section
// goes, so that the next section of the same file (Term's save after Init's load,
// varnell-config's reads one after another) takes it instead of parsing the file again. It is
// taken only for a file that holds exactly the bytes parsed: a parse depends on nothing else.
struct LastParse {
    std::mutex mutex;
    QString file;
    QByteArray bytes;
    std::optional<rt::IniDocument> document;
};

LastParse& Last() {
    static LastParse last;
    return last;
}

// The kept parse of file and the bytes it was parsed from; nullopt when none is kept.
std::optional<rt::IniDocument> TakeLastParse(const QString& file, QByteArray* bytes) {
    LastParse& last = Last();
    const std::lock_guard lock(last.mutex);
    if (!last.document || last.file != file)
        return std::nullopt;
    *bytes = std::exchange(last.bytes, QByteArray());
    last.file.clear();
    return std::exchange(last.document, std::nullopt);
}

void KeepLastParse(const QString& file, const QByteArray& bytes, rt::IniDocument document) {
    LastParse& last = Last();
    const std::lock_guard lock(last.mutex);
    last.file = file;
    last.bytes = bytes;
    last.document = std::move(document);
}

// Whether document writes exactly bytes, compared piece by piece.
bool WritesExactly(const rt::IniDocument& document, const QByteArray& bytes) {
    return rt::SourceEquals([&](const rt::PieceSink& put) { return document.WriteTo(put); }, bytes);
}

}  // namespace

struct SettingsSection::Impl {
    QString file;
    QString group;   // "<level 1>/<level 2>", both encoded
    QString prefix;  // group + "/": what every full key starts with
    // The file as last read or written, and its bytes; read on first use. A commit of a file
    // that did not change since reuses it instead of parsing the file again.
    std::optional<rt::IniDocument> document;
    QByteArray documentBytes;
    bool exists = false;  // whether the file existed when document was read
    // Whether document is the parse of documentBytes, unchanged: kept for the next section of
    // the file when this one goes.
    bool parsed = false;
    // Whether document is what this section's last Commit wrote (documentBytes then stays
    // empty: the file's bytes are the document's own, compared piece by piece when needed).
    bool wrote = false;
    SettingsSection::CommitWatcher* watcher = nullptr;
    // The pending changes in the order written. Their keys (encoded, without the group: ASCII)
    // and values (UTF-8, as the file holds them) lie end to end in two buffers, so that a save
    // of many keys costs few allocations and their new lines copy them as they are.
    struct Change {
        qsizetype keyFrom = 0;
        qsizetype keyTo = 0;
        qsizetype valueFrom = -1;  // -1: the key is removed
        qsizetype valueTo = -1;
    };
    std::vector<Change> pending;
    QByteArray pendingKeys;
    QByteArray pendingValues;
    // The last pending change per key, built when a read comes after writes (a save that
    // only writes never builds it).
    std::unordered_map<QString, std::optional<QString>, QStringHash> latest;
    std::size_t latestCovers = 0;   // pending[0, latestCovers) are in latest
    std::uint64_t latestSigns = 0;  // the Sign of every key in latest, or'ed
    QString keyBuffer;              // the full key of the last read
    // The full key of key (group, "/", the encoded name), built in keyBuffer.
    const QString& FullKey(const QString& key);

    QString changeKey;  // the full key of the last change looked at

    // The full key of change, built in changeKey.
    const QString& KeyOf(const Change& change) {
        if (changeKey.size() <= group.size()) {
            changeKey = group;
            changeKey += u'/';
        }
        changeKey.truncate(group.size() + 1);
        changeKey += QLatin1StringView(NameOf(change));
        return changeKey;
    }
    // The encoded key of change without the group.
    QByteArrayView NameOf(const Change& change) const {
        return QByteArrayView(pendingKeys).sliced(change.keyFrom, change.keyTo - change.keyFrom);
    }
    // The value of change in UTF-8; nullopt when it removes the key.
    std::optional<QByteArrayView> ValueOf(const Change& change) const {
        if (change.valueFrom < 0)
            return std::nullopt;
        return QByteArrayView(pendingValues)
            .sliced(change.valueFrom, change.valueTo - change.valueFrom);
    }

    // A cheap sign of a key, so that a read of a key with no pending change (most reads of a
    // save that changed a few keys) is told so without looking it up.
    static std::uint64_t Sign(QStringView key) {
        return Sign(key.size(), key.isEmpty() ? 0 : key.back().unicode());
    }
    static std::uint64_t Sign(qsizetype size, char16_t tail) {
        return std::uint64_t{1} << ((static_cast<std::size_t>(size) * 7 + tail) & 63);
    }

    const std::optional<QString>* Pending(const QString& key) {
        if (pending.empty())
            return nullptr;
        CoverPending();
        if ((latestSigns & Sign(key)) == 0)
            return nullptr;
        const auto it = latest.find(key);
        return it == latest.end() ? nullptr : &it->second;
    }

    // Whether a read of key is looked up in the document as the group's prefix and key,
    // without building its full key: key is its own encoded form, and no pending change can
    // be its (the full key's sign, told from its size and last character, is no change's).
    bool ReadsDirectly(const QString& key) {
        if (!IsPlainName(key))
            return false;
        if (pending.empty())
            return true;
        CoverPending();
        return (latestSigns & Sign(prefix.size() + key.size(), key.back().unicode())) == 0;
    }

    // Adds the pending changes not yet in latest (most reads find none: a quick test first).
    void CoverPending() {
        if (latestCovers < pending.size())
            AddToLatest();
    }
    void AddToLatest() {
        for (; latestCovers < pending.size(); ++latestCovers) {
            const Change& change = pending[latestCovers];
            const std::optional<QByteArrayView> value = ValueOf(change);
            const QString& changed = KeyOf(change);
            latestSigns |= Sign(changed);
            latest[changed] =
                value ? std::optional<QString>(QString::fromUtf8(*value)) : std::nullopt;
        }
    }

    void AppendFullKey(QString& out, QStringView key) const {
        out += group;
        out += u'/';
        AppendEncodedName(out, key);
    }

    // Starts a pending change of key; the caller appends its value, if any.
    Change& AddChange(QStringView key) {
        Change& change = pending.emplace_back();
        change.keyFrom = pendingKeys.size();
        AppendEncodedNameBytes(pendingKeys, key);
        change.keyTo = pendingKeys.size();
        return change;
    }

    // Adds every pending change to document at once when each writes a key the document does
    // not hold and none is written twice (an import into a new store): without a line record,
    // a key copy or an index entry per key. False, document untouched, otherwise.
    bool AddAllAsNew(rt::IniDocument& document) {
        const auto count = static_cast<qsizetype>(pending.size());
        // The changes seen so far by their name (one-to-one with the key), over the seeded hash.
        std::size_t size = 16;
        while (size < static_cast<std::size_t>(count) * 2)
            size *= 2;
        std::vector<std::int32_t> seen(size, -1);
        const std::size_t seed = QHashSeed::globalSeed();
        const bool emptyDocument = document.HoldsNoKeys();
        for (qsizetype i = 0; i < count; ++i) {
            const Change& change = pending[static_cast<std::size_t>(i)];
            if (change.valueFrom < 0 || (!emptyDocument && document.Contains(KeyOf(change))))
                return false;
            const QByteArrayView key = NameOf(change);
            std::size_t at = qHash(key, seed) & (size - 1);
            for (; seen[at] >= 0; at = (at + 1) & (size - 1)) {
                if (NameOf(pending[static_cast<std::size_t>(seen[at])]) == key)
                    return false;
            }
            seen[at] = static_cast<std::int32_t>(i);
        }
        document.AddAbsentKeys(
            group, count,
            [&](qsizetype i) {
                const Change& change = pending[static_cast<std::size_t>(i)];
                return rt::IniDocument::NewKey{NameOf(change), *ValueOf(change)};
            },
            pendingKeys.size() + pendingValues.size() + count * (group.size() + 4));
        return true;
    }

    void DropPending() {
        pending.clear();
        pendingKeys.clear();
        pendingValues.clear();
        latest.clear();
        latestCovers = 0;
        latestSigns = 0;
    }

    const rt::IniDocument& Document() {
        if (document)
            return *document;
        std::optional<QByteArray> bytes;
        QString why;
        if (!rt::ReadWholeFile(file, &bytes, &why))
            FailRead(file, why);
        exists = bytes.has_value();
        if (!bytes)
            return document.emplace();
        QByteArray keptBytes;
        std::optional<rt::IniDocument> kept = TakeLastParse(file, &keptBytes);
        rt::IniDocument::Problem problem;
        if (kept && keptBytes == *bytes)
            document = std::move(kept);
        else
            document = rt::IniDocument::Parse(*bytes, &problem);
        documentBytes = *bytes;
        parsed = document.has_value();
        // Answering defaults for a file that cannot be read would let the next save write
        // over what is in it; stop instead and say where the file went wrong.
        if (!document)
            FailRead(file, Unreadable(problem));
        return *document;
    }
};

SettingsSection::SettingsSection(const QString& application, const QString& section)
    : impl_(std::make_unique<Impl>()) {
    impl_->file = FilePath(application);
    const qsizetype split = section.indexOf(u'\\');
    impl_->group = split < 0 ? EncodeName(section)
                             : EncodeName(QStringView(section).left(split)) + u'/' +
                                   EncodeName(QStringView(section).mid(split + 1));
    impl_->prefix = impl_->group + u'/';
}

SettingsSection::~SettingsSection() {
    if (impl_->parsed && impl_->document)
        KeepLastParse(impl_->file, impl_->documentBytes, std::move(*impl_->document));
}

const QString& SettingsSection::Impl::FullKey(const QString& key) {
    // Reading many keys builds each in the same buffer, after the group it starts with.
    const qsizetype prefix = group.size() + 1;
    if (keyBuffer.size() < prefix) {
        keyBuffer = group;
        keyBuffer += u'/';
    }
    if (IsPlainName(key)) {
        // The common key: one resize, then written through a pointer.
        keyBuffer.resize(prefix + key.size());
        std::copy(key.begin(), key.end(), keyBuffer.data() + prefix);
        return keyBuffer;
    }
    keyBuffer.truncate(prefix);
    AppendEncodedName(keyBuffer, key);
    return keyBuffer;
}

std::optional<QString> SettingsSection::Read(const QString& key) const {
    if (impl_->ReadsDirectly(key))
        return impl_->Document().Value(impl_->prefix, key);
    const QString& full = impl_->FullKey(key);
    if (const std::optional<QString>* pending = impl_->Pending(full))
        return *pending;
    return impl_->Document().Value(full);
}

std::optional<QStringView> SettingsSection::ReadInto(const QString& key, QString& buffer) const {
    if (impl_->ReadsDirectly(key)) {
        if (!impl_->Document().ValueInto(impl_->prefix, key, buffer))
            return std::nullopt;
        return QStringView(buffer);
    }
    const QString& full = impl_->FullKey(key);
    if (const std::optional<QString>* pending = impl_->Pending(full)) {
        if (!*pending)
            return std::nullopt;
        buffer = **pending;
        return QStringView(buffer);
    }
    if (!impl_->Document().ValueInto(full, buffer))
        return std::nullopt;
    return QStringView(buffer);
}

QString SettingsSection::Read(const QString& key, const QString& defaultValue) const {
    return Read(key).value_or(defaultValue);
}

void SettingsSection::Write(const QString& key, const QString& value) {
    Impl::Change& change = impl_->AddChange(key);
    change.valueFrom = impl_->pendingValues.size();
    AppendUtf8(impl_->pendingValues, value);
    change.valueTo = impl_->pendingValues.size();
}

void SettingsSection::Remove(const QString& key) {
    impl_->AddChange(key);
}

void SettingsSection::Commit() {
    if (impl_->pending.empty())
        return;
    Commit(DecideStep());
}

void SettingsSection::Commit(const DecideStep& decide) {
    // The changes leave this object whatever happens: after a failure it reads the file.
    struct Drop {
        Impl& impl;
        ~Drop() { impl.DropPending(); }
    } drop{*impl_};
    // The parse of the file as this section (or the last one) read it: taken again below
    // when the file under the lock still holds those bytes.
    impl_->parsed = false;
    std::optional<rt::IniDocument> read = std::exchange(impl_->document, std::nullopt);
    QByteArray readBytes = std::exchange(impl_->documentBytes, QByteArray());
    const bool readWritten = std::exchange(impl_->wrote, false);
    if (!read)
        read = TakeLastParse(impl_->file, &readBytes);
    if (impl_->watcher)
        impl_->watcher->BeforeLock();

    // Applied to the file as it is now, under its lock: another process may have changed
    // other keys since this section read it.
    std::optional<rt::IniDocument> written;
    bool addedAtOnce = false;
    std::optional<PluginError> refused;
    const auto apply = [&](const std::optional<QByteArray>& current, rt::ContentSource* next,
                           QString* why) {
        rt::IniDocument::Problem problem;
        if (current && read &&
            (readWritten ? WritesExactly(*read, *current) : *current == readBytes))
            written = std::move(read);
        else
            written = current ? rt::IniDocument::Parse(*current, &problem) : rt::IniDocument();
        if (!written) {
            // Writing it back would drop what could not be read.
            *why = Unreadable(problem) + QStringLiteral(", so the file is left as it is");
            return false;
        }
        if (decide) {
            // The step reads the content found here, and nothing else.
            impl_->document = std::move(written);
            impl_->documentBytes = current.value_or(QByteArray());
            impl_->exists = current.has_value();
            impl_->latest.clear();
            impl_->latestCovers = 0;
            impl_->latestSigns = 0;
            try {
                decide(*this);
            } catch (PluginError& e) {
                refused = std::move(e);
            }
            written = std::exchange(impl_->document, std::nullopt);
            impl_->documentBytes.clear();
            if (refused)
                return false;
        }
        addedAtOnce = impl_->AddAllAsNew(*written);
        if (!addedAtOnce) {
            // Each line: the key below the section, "=", the value, maybe quotes.
            const auto changes = static_cast<qsizetype>(impl_->pending.size());
            written->ReserveNewKeys(changes, impl_->pendingKeys.size() +
                                                 impl_->pendingValues.size() +
                                                 changes * (impl_->group.size() + 4));
            QString value;
            for (const Impl::Change& change : impl_->pending) {
                if (const std::optional<QByteArrayView> utf8 = impl_->ValueOf(change)) {
                    written->Set(impl_->KeyOf(change), DecodeInto(value, *utf8));
                } else {
                    written->Remove(impl_->KeyOf(change));
                }
            }
        }
        // Streamed to the file from the document: no copy of the whole new file is built.
        *next = [&written](const rt::PieceSink& put) { return written->WriteTo(put); };
        return true;
    };
    QString why;
    if (!rt::ReplaceFileContentsStreamed(impl_->file, apply, &why)) {
        if (refused)
            throw std::move(*refused);
        FailWrite(impl_->file, why);
    }
    impl_->exists = true;
    // A document whose added keys have no index is not read again: the next read reads the
    // file.
    if (addedAtOnce)
        return;
    impl_->document = std::move(written);
    impl_->wrote = true;
}

bool SettingsSection::FileExists() const {
    impl_->Document();
    return impl_->exists;
}

void SettingsSection::SetCommitWatcher(CommitWatcher* watcher) {
    impl_->watcher = watcher;
}

QString SettingsSection::Where(const QString& key) const {
    QString full;
    impl_->AppendFullKey(full, key);
    const std::optional<qsizetype> line = impl_->Document().LineNumber(full);
    return QStringLiteral("settings file \"%1\"%2, key %3")
        .arg(impl_->file, line ? QStringLiteral(", line %1").arg(*line) : QString(),
             rt::IniDocument::Spelling(full));
}

QString SettingsSection::Folder() {
    return settings_fs::ConfigHome() + QStringLiteral("/app-settings");
}

QString SettingsSection::FilePath(const QString& application) {
    return Folder() + u'/' + EncodeName(application) + QStringLiteral(".ini");
}

QString SettingsSection::EncodeName(QStringView name) {
    QString out;
    out.reserve(name.size());
    AppendEncodedName(out, name);
    return out;
}
