#include "runtime/IniDocument.h"

#include <QAnyStringView>
#include <QByteArrayView>
#include <QHashFunctions>
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace rt {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr QByteArrayView kBom("\xEF\xBB\xBF");

bool IsHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

int HexValue(char16_t c) {
    if (c <= u'9')
        return c - u'0';
    return (c | 0x20) - u'a' + 10;
}

// Text without escapes, quotes or a leading "@" is its own value: it cannot be the written
// form of another one.
bool IsPlain(QByteArrayView text) {
    // Without an early exit, so that the test runs many bytes a step.
    unsigned special = 0;
    for (const char c : text)
        special |= unsigned(c == '\\') | unsigned(c == '"');
    return special == 0 && !text.startsWith('@');
}

// The text between the quotes of a quoted text that holds no escape, no quote and no leading
// "@" (a name with a comma, as the store writes it): it reads as that text whether it is the
// written form of a value or quoted by hand, so it needs neither unescaping nor the
// round-trip check.
std::optional<QByteArrayView> PlainQuoted(QByteArrayView text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::nullopt;
    const QByteArrayView body = text.sliced(1, text.size() - 2);
    if (!IsPlain(body))
        return std::nullopt;
    return body;
}

// The line feeds in text. Counted in blocks with a byte-sized count each, which the compiler
// turns into a few instructions per 16 or 32 bytes (std::count widens every byte's count to 64
// bits, several times slower on a large file).
qsizetype CountLineFeeds(QByteArrayView text) {
    constexpr qsizetype kBlock = 255;  // a block's count fits in a byte
    const char* p = text.data();
    qsizetype left = text.size();
    qsizetype count = 0;
    for (; left >= kBlock; left -= kBlock, p += kBlock) {
        std::uint8_t block = 0;
        for (qsizetype i = 0; i < kBlock; ++i)
            block = static_cast<std::uint8_t>(block + (p[i] == '\n'));
        count += block;
    }
    for (qsizetype i = 0; i < left; ++i)
        count += p[i] == '\n';
    return count;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView TrimBlanks(QByteArrayView text) {
    while (!text.isEmpty() && IsBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return text;
}

bool IsComment(QByteArrayView trimmed) {
    return trimmed.startsWith(';') || trimmed.startsWith('#');
}

// Appends the key that text stands for: "\" stands for "/", "%XX" and "%UXXXX" for one
// character; anything else is itself.
void AppendDecodedKey(QString& key, QByteArrayView utf8) {
    const qsizetype from = key.size();
    // ASCII is Latin-1 as well, which appends without a temporary string.
    if (std::all_of(utf8.begin(), utf8.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        key += QLatin1String(utf8.data(), utf8.size());
    else
        key += QString::fromUtf8(utf8);
    if (!utf8.contains('%')) {
        std::replace(key.begin() + from, key.end(), QChar(u'\\'), QChar(u'/'));
        return;
    }
    const QString text = key.sliced(from);
    key.truncate(from);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\\') {
            key += u'/';
            continue;
        }
        if (c == u'%') {
            const qsizetype digits = i + 1 < text.size() && text[i + 1] == u'U' ? 4 : 2;
            const qsizetype first = digits == 4 ? i + 2 : i + 1;
            if (first + digits <= text.size()) {
                char16_t value = 0;
                bool hex = true;
                for (qsizetype d = 0; d < digits && hex; ++d) {
                    const char16_t h = text[first + d].unicode();
                    hex = IsHexDigit(h);
                    value = static_cast<char16_t>(value * 16 + (hex ? HexValue(h) : 0));
                }
                if (hex) {
                    key += QChar(value);
                    i = first + digits - 1;
                    continue;
                }
            }
        }
        key += QChar(c);
    }
}

QString DecodeKey(QByteArrayView utf8) {
    QString key;
    AppendDecodedKey(key, utf8);
    return key;
}

// The characters a key writes as they are (and "/", written as "\"), looked up in a table:
// every new key passes here.
constexpr auto kKept = [] {
    std::array<bool, 128> kept{};
    for (char c = 'a'; c <= 'z'; ++c)
        kept[static_cast<std::size_t>(c)] = kept[static_cast<std::size_t>(c - 'a' + 'A')] = true;
    for (char c = '0'; c <= '9'; ++c)
        kept[static_cast<std::size_t>(c)] = true;
    kept['_'] = kept['-'] = kept['.'] = kept['/'] = true;
    return kept;
}();

// What a byte of a new line's UTF-8 text is to its fast form, looked up in a table: the
// characters a value must escape (control characters, quotes, "\\"), the separators that put
// it in quotes, the characters a key writes as they are.
enum ByteClass : unsigned char { kEscaped = 1, kSeparator = 2, kKeyKept = 4 };
constexpr auto kByteClass = [] {
    std::array<unsigned char, 256> classes{};
    for (std::size_t c = 0; c < 0x20; ++c)
        classes[c] |= kEscaped;
    classes['"'] |= kEscaped;
    classes['\\'] |= kEscaped;
    classes[';'] |= kSeparator;
    classes[','] |= kSeparator;
    classes['='] |= kSeparator;
    for (std::size_t c = 0; c < 128; ++c) {
        if (kKept[c])
            classes[c] |= kKeyKept;
    }
    return classes;
}();

// The inverse of DecodeKey, as QSettings writes keys, appended to out.
void AppendEncodedKey(QByteArray& out, QStringView key) {
    bool allKept = true;
    for (const QChar c : key)
        allKept &= c.unicode() < 128 && kKept[c.unicode() & 127];
    if (allKept) {
        // The common key, one byte per character: written through a pointer, not appended
        // byte by byte.
        const qsizetype at = out.size();
        out.resize(at + key.size());
        std::transform(key.begin(), key.end(), out.data() + at,
                       [](QChar c) { return c == u'/' ? '\\' : static_cast<char>(c.unicode()); });
        return;
    }
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == u'/') {
            out += '\\';
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u'.') {
            out += static_cast<char>(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHex[(c >> shift) & 0xF];
        }
    }
}

QByteArray EncodeKey(QStringView key) {
    QByteArray out;
    out.reserve(key.size());
    AppendEncodedKey(out, key);
    return out;
}

// "[General]" holds the top-level keys (section ""), "[%General]" the section General.
QString SectionName(QByteArrayView text) {
    if (text.compare("general", Qt::CaseInsensitive) == 0)
        return QString();
    if (text.compare("%general", Qt::CaseInsensitive) == 0)
        return QString::fromUtf8(text.sliced(1));
    return DecodeKey(text);
}

QByteArray SectionHeader(const QString& section) {
    if (section.isEmpty())
        return "[General]";
    QByteArray name = EncodeKey(section);
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        name.prepend('%');
    return '[' + name + ']';
}

// The bytes that escaped text stands for. Strict: nullopt for a bare quote or a "\" that
// starts no escape, as EncodeValue never writes them; otherwise they stand for themselves.
std::optional<QByteArray> Unescape(QByteArrayView body, bool strict) {
    // Unescaping never lengthens the text: write through a pointer into room for all of it.
    QByteArray raw(body.size(), Qt::Uninitialized);
    char* out = raw.data();
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"' && strict)
            return std::nullopt;
        if (c != '\\' || i + 1 == body.size()) {
            if (c == '\\' && strict)
                return std::nullopt;
            *out++ = c;
            continue;
        }
        const char e = body[i + 1];
        char value = 0;
        switch (e) {
            case 'a':
                value = '\a';
                break;
            case 'b':
                value = '\b';
                break;
            case 'f':
                value = '\f';
                break;
            case 'n':
                value = '\n';
                break;
            case 'r':
                value = '\r';
                break;
            case 't':
                value = '\t';
                break;
            case 'v':
                value = '\v';
                break;
            case '0':
                value = '\0';
                break;
            case '"':
            case '\\':
                value = e;
                break;
            case 'x': {
                int number = 0;
                int digits = 0;
                while (digits < 2 && i + 2 + digits < body.size() &&
                       IsHexDigit(body[i + 2 + digits])) {
                    number = number * 16 + HexValue(body[i + 2 + digits]);
                    ++digits;
                }
                if (digits == 0) {
                    if (strict)
                        return std::nullopt;
                    *out++ = c;  // "\x" without digits stands for itself
                    continue;
                }
                *out++ = static_cast<char>(number);
                i += 1 + digits;
                continue;
            }
            default:
                if (strict)
                    return std::nullopt;
                *out++ = c;  // a "\" that starts no escape stands for itself
                continue;
        }
        *out++ = value;
        ++i;
    }
    raw.truncate(out - raw.constData());
    return raw;
}

// The value that text, in the form EncodeValue writes, stands for; nullopt when text is not
// in that form. Whether it is exactly that form is checked by encoding the result again.
std::optional<QString> DecodeWritten(QByteArrayView text) {
    QByteArrayView body = text;
    if (body.size() >= 2 && body.front() == '"' && body.back() == '"')
        body = body.sliced(1, body.size() - 2);
    const std::optional<QByteArray> raw = Unescape(body, true);
    if (!raw)
        return std::nullopt;
    QString value = QString::fromUtf8(*raw);
    if (value.startsWith(QLatin1String("@String(")) && value.endsWith(u')'))
        return value.mid(8, value.size() - 9);
    if (value.startsWith(QLatin1String("@@")))
        return value.mid(1);
    if (value.startsWith(u'@'))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<IniDocument> IniDocument::Parse(const QByteArray& bytes, Problem* problem) {
    IniDocument doc;
    doc.source_ = bytes;
    const QByteArrayView all(doc.source_);
    qsizetype at = 0;
    if (all.startsWith(kBom)) {
        doc.bom_ = true;
        at = kBom.size();
    }
    // Room for every line at once.
    const qsizetype lineCount = CountLineFeeds(all.sliced(at)) + 1;
    doc.lines_.reserve(static_cast<std::size_t>(lineCount));
    doc.seed_ = QHashSeed::globalSeed();
    {
        std::size_t size = 16;
        while (size < static_cast<std::size_t>(lineCount) * 2)
            size *= 2;
        doc.slots_.resize(size);
    }
    // Checked once for the whole file; line by line only to name the line at fault.
    const QByteArrayView rest = all.sliced(at);
    const bool checkLines = rest.contains('\0') || !rest.isValidUtf8();
    // The key lines in file order, with their keys' hashes, for the index.
    struct Keyed {
        std::int32_t line;
        std::uint32_t hash;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(lineCount));
    QString sectionPrefix;       // "section/", or empty at top level
    QString key;                 // the decoded key of the line at hand
    Section* section = nullptr;  // the current section, once a line needs it
    qsizetype crlfLines = 0;
    qsizetype lfLines = 0;
    qsizetype number = 0;
    while (at < all.size()) {
        ++number;
        const auto* newline =
            static_cast<const char*>(std::memchr(all.data() + at, '\n', all.size() - at));
        Line line;
        line.from = at;
        line.to = newline ? newline - all.data() : all.size();
        at = newline ? line.to + 1 : all.size();
        if (line.to > line.from && all[line.to - 1] == '\r') {
            --line.to;
            line.ending = newline ? Ending::CrLf : Ending::Cr;
        } else if (newline) {
            line.ending = Ending::Lf;
        }
        crlfLines += line.ending == Ending::CrLf;
        lfLines += line.ending == Ending::Lf;

        const QByteArrayView body = all.sliced(line.from, line.to - line.from);
        const auto fail = [&](const QString& reason) {
            *problem = Problem{number, reason};
            return std::nullopt;
        };
        if (checkLines && body.contains('\0'))
            return fail(QStringLiteral("holds a NUL byte"));
        if (checkLines && !body.isValidUtf8())
            return fail(QStringLiteral("is not UTF-8 text"));

        const auto index = static_cast<qsizetype>(doc.lines_.size());
        const QByteArrayView trimmed = TrimBlanks(body);
        if (trimmed.isEmpty() || IsComment(trimmed)) {
            doc.lines_.push_back(line);
            continue;
        }
        if (trimmed.front() == '[') {
            const qsizetype close = trimmed.indexOf(']');
            if (close < 0)
                return fail(
                    QStringLiteral("opens a section with \"[\" but does not close it "
                                   "with \"]\""));
            const QByteArrayView after = TrimBlanks(trimmed.sliced(close + 1));
            if (!after.isEmpty() && !IsComment(after))
                return fail(
                    QStringLiteral("has text after the section's \"]\" that is not a comment"));
            const QString name = SectionName(TrimBlanks(trimmed.sliced(1, close - 1)));
            sectionPrefix = name.isEmpty() ? QString() : name + u'/';
            section = &doc.SectionNamed(name);
            // A later block of a section that was seen before adds to it; new keys still go
            // to its first block.
            if (section->anchor >= 0)
                section->firstBlockDone = true;
            else
                section->anchor = index;
            doc.lines_.push_back(line);
            continue;
        }
        const qsizetype equals = body.indexOf('=');
        if (equals < 0)
            return fail(QStringLiteral("is neither a [section], a key=value line nor a comment"));
        const QByteArrayView keyText = TrimBlanks(body.first(equals));
        if (keyText.isEmpty())
            return fail(QStringLiteral("has no key before \"=\""));
        qsizetype from = equals + 1;
        qsizetype to = body.size();
        while (from < to && IsBlank(body[from]))
            ++from;
        while (to > from && IsBlank(body[to - 1]))
            --to;
        line.valueFrom = from;
        line.valueTo = to;
        QString stored;
        // Without an early exit, so that the test runs many bytes a step.
        unsigned escaped = 0;
        for (const char c : keyText)
            escaped |= unsigned(static_cast<unsigned char>(c) >= 0x80) | unsigned(c == '%');
        if (escaped == 0) {
            // The common key, ASCII without escapes other than "\": decoded straight into
            // the index's storage.
            const qsizetype size = sectionPrefix.size() + keyText.size();
            QChar* room = doc.KeyRoom(size);
            QChar* out = std::copy(sectionPrefix.begin(), sectionPrefix.end(), room);
            for (const char c : keyText)
                *out++ = QChar(c == '\\' ? u'/' : static_cast<char16_t>(c));
            stored = QString::fromRawData(room, size);
        } else {
            key.truncate(0);
            key += sectionPrefix;
            AppendDecodedKey(key, keyText);
            stored = doc.StoredKey(key);
        }
        line.key = stored;
        keyed.push_back({static_cast<std::int32_t>(index), doc.HashOf(stored)});
        doc.lines_.push_back(line);
        if (!section)
            section = &doc.SectionNamed(QString());
        if (!section->firstBlockDone)
            section->anchor = index;
    }
    // The index, filled once every key is known: each key's slot is fetched into the cache a
    // few keys ahead of its turn, since the slots of a large file are far apart in memory.
    // There is room for every line: no growing.
    constexpr std::size_t kAhead = 8;
    const std::size_t mask = doc.slots_.size() - 1;
    for (std::size_t n = 0; n < keyed.size(); ++n) {
        if (n + kAhead < keyed.size())
            __builtin_prefetch(&doc.slots_[keyed[n + kAhead].hash & mask]);
        const auto [index, hash] = keyed[n];
        Line& line = doc.lines_[static_cast<std::size_t>(index)];
        Slot& slot = doc.SlotOf(line.key, hash);
        if (slot.line < 0) {
            slot.hash = hash;
            ++doc.slotsUsed_;
        }
        line.previous = slot.line;
        if (line.previous >= 0)
            doc.lines_[static_cast<std::size_t>(line.previous)].repeated = true;
        slot.line = index;
    }
    doc.sourceLines_ = number;
    doc.crlf_ = crlfLines > lfLines;
    return doc;
}

QByteArrayView IniDocument::Text(const Line& line) const {
    return QByteArrayView(line.own ? written_ : source_).sliced(line.from, line.to - line.from);
}

QByteArrayView IniDocument::ValueText(const Line& line) const {
    return Text(line).sliced(line.valueFrom, line.valueTo - line.valueFrom);
}

IniDocument::Section& IniDocument::SectionNamed(const QString& name) {
    return sections_[name];
}

qsizetype IniDocument::FindLine(QStringView prefix, QStringView name) const {
    const_cast<IniDocument*>(this)->IndexAddedKeys();
    if (const auto next = static_cast<std::size_t>(lastFound_ + 1);
        next < lines_.size() && Holds(lines_[next], prefix, name)) {
        ++lastFound_;
        return lastFound_;
    }
    if (slots_.empty())
        return -1;
    QStringView key = name;
    if (!prefix.isEmpty()) {
        joined_.resize(prefix.size() + name.size());
        std::copy(name.begin(), name.end(),
                  std::copy(prefix.begin(), prefix.end(), joined_.data()));
        key = joined_;
    }
    const qsizetype found = SlotOf(key, HashOf(key)).line;
    if (found < 0 || lines_[static_cast<std::size_t>(found)].removed)
        return -1;
    lastFound_ = found;
    return found;
}

std::optional<QString> IniDocument::Value(const QString& key) const {
    return Value(QStringView(), key);
}

std::optional<QString> IniDocument::Value(QStringView prefix, QStringView name) const {
    const qsizetype line = FindLine(prefix, name);
    if (line < 0)
        return std::nullopt;
    return DecodeValue(ValueText(lines_[static_cast<std::size_t>(line)]));
}

bool IniDocument::ValueInto(const QString& key, QString& buffer) const {
    return ValueInto(QStringView(), key, buffer);
}

bool IniDocument::ValueInto(QStringView prefix, QStringView name, QString& buffer) const {
    const qsizetype line = FindLine(prefix, name);
    if (line < 0)
        return false;
    DecodeInto(lines_[static_cast<std::size_t>(line)], buffer);
    return true;
}

void IniDocument::DecodeInto(const Line& line, QString& buffer) const {
    const QByteArrayView written = ValueText(line);
    // The common value (a number, a name) is written as it is or between quotes alone, in
    // ASCII: widened straight into the buffer. Told in one pass without an early exit.
    QByteArrayView text = written;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.sliced(1, text.size() - 2);
    unsigned other = 0;
    for (const char c : text)
        other |= unsigned(c == '\\') | unsigned(c == '"') | (static_cast<unsigned char>(c) >> 7);
    if (other != 0 || text.startsWith('@')) {
        buffer = DecodeValue(written);
        return;
    }
    buffer.resize(text.size());
    std::transform(text.begin(), text.end(), buffer.data(),
                   [](char c) { return QChar(static_cast<char16_t>(c)); });
}

std::optional<qsizetype> IniDocument::LineNumber(const QString& key) const {
    const qsizetype line = FindLine(key);
    if (line < 0 || line >= sourceLines_)
        return std::nullopt;
    return line + 1;
}

void IniDocument::Set(const QString& key, QStringView value) {
    IndexAddedKeys();
    // One lookup of the index, which adds the key when it is new.
    Slot* slot = nullptr;
    std::uint32_t hash = 0;
    qsizetype found = -1;
    if (const auto next = static_cast<std::size_t>(lastFound_ + 1);
        next < lines_.size() && Holds(lines_[next], key)) {
        found = ++lastFound_;
    } else {
        GrowIndex();
        hash = HashOf(key);
        slot = &SlotOf(key, hash);
        found = slot->line;
        if (found >= 0 && lines_[static_cast<std::size_t>(found)].removed)
            found = -1;  // removed: added again below, in the same slot
        if (found >= 0)
            lastFound_ = found;
    }
    if (found >= 0) {
        Line& line = lines_[static_cast<std::size_t>(found)];
        if (ReadsAs(ValueText(line), value))
            return;  // a hand-written line stays as it was written
        const QByteArrayView text = Text(line);
        const QByteArray encoded = EncodeValue(value);
        // Built apart: text may lie in written_, which appending moves.
        QByteArray rewritten = text.first(line.valueFrom).toByteArray();
        rewritten += encoded;
        rewritten += text.sliced(line.valueTo);
        const qsizetype from = written_.size();
        written_ += rewritten;
        line.valueTo = line.valueFrom + encoded.size();
        line.own = true;
        line.from = from;
        line.to = written_.size();
        return;
    }
    const qsizetype slash = key.indexOf(u'/');
    std::vector<qsizetype>& added =
        AddedAfter(slash < 0 ? QStringView() : QStringView(key).left(slash));
    const qsizetype from = written_.size();
    AppendEncodedKey(written_, QStringView(key).mid(slash + 1));
    written_ += '=';
    const qsizetype valueFrom = written_.size() - from;
    AppendEncodedValue(written_, value);
    const qsizetype index = AddOwnLine(from, valueFrom, true);
    added.push_back(index);
    lines_.back().key = StoredKey(key);
    if (slot->line < 0)
        ++slotsUsed_;
    slot->hash = hash;
    slot->line = static_cast<std::int32_t>(index);
    lastFound_ = index;
}

std::vector<qsizetype>& IniDocument::AddedAfter(QStringView sectionName) {
    if (!lastAdded_ || sectionName != lastSection_) {
        lastSection_ = sectionName.toString();
        Section& section = SectionNamed(lastSection_);
        if (section.anchor < 0) {
            if (!lines_.empty())
                AddOwnLine(written_.size(), -1, false);  // a blank line between sections
            const qsizetype from = written_.size();
            written_ += SectionHeader(lastSection_);
            section.anchor = AddOwnLine(from, -1, false);
        }
        lastAdded_ = &after_[section.anchor];
    }
    return *lastAdded_;
}

void IniDocument::AddAbsentKeys(QStringView group, qsizetype count,
                                const std::function<NewKey(qsizetype)>& key, qsizetype bytes) {
    if (count <= 0)
        return;
    IndexAddedKeys();
    const qsizetype slash = group.indexOf(u'/');
    std::vector<qsizetype>& added = AddedAfter(slash < 0 ? group : group.left(slash));
    // What every key's line starts with: the group below the section, as a key spells it.
    QByteArray start;
    if (slash >= 0) {
        AppendEncodedKey(start, group.sliced(slash + 1));
        start += '\\';
    }
    // One line record for all of them: their lines end to end, each but the last with its
    // line break (the record holds the last one's).
    const QByteArrayView lineBreak = crlf_ ? QByteArrayView("\r\n") : QByteArrayView("\n");
    written_.reserve(written_.size() + bytes);
    const qsizetype from = written_.size();
    for (qsizetype i = 0; i < count; ++i) {
        const NewKey next = key(i);
        const QByteArrayView breakBefore = i > 0 ? lineBreak : QByteArrayView();
        // The common line, a key of kept characters and a value without control characters,
        // quotes, "\" or a leading "@": copied through a pointer, in the form
        // AppendEncodedValue gives (the byte tests stand for the character tests: every
        // character they look for is ASCII, and no byte of a longer UTF-8 sequence is).
        unsigned keyKept = kKeyKept;
        for (const char c : next.key)
            keyKept &= kByteClass[static_cast<unsigned char>(c)];
        unsigned value = 0;
        for (const char c : next.value)
            value |= kByteClass[static_cast<unsigned char>(c)];
        if (keyKept == 0 || (value & kEscaped) != 0 || next.value.startsWith('@')) {
            written_ += breakBefore;
            written_ += start;
            AppendEncodedKey(written_, QString::fromLatin1(next.key));
            written_ += '=';
            AppendEncodedValue(written_, QString::fromUtf8(next.value));
            continue;
        }
        const bool quoted =
            (value & kSeparator) != 0 || next.value.startsWith(' ') || next.value.endsWith(' ');
        const qsizetype at = written_.size();
        written_.resize(at + breakBefore.size() + start.size() + next.key.size() + 1 +
                        next.value.size() + (quoted ? 2 : 0));
        char* p = written_.data() + at;
        p = std::copy(breakBefore.begin(), breakBefore.end(), p);
        p = std::copy(start.cbegin(), start.cend(), p);
        p = std::transform(next.key.begin(), next.key.end(), p,
                           [](char c) { return c == '/' ? '\\' : c; });
        *p++ = '=';
        if (quoted)
            *p++ = '"';
        p = std::copy(next.value.begin(), next.value.end(), p);
        if (quoted)
            *p = '"';
    }
    added.push_back(AddOwnLine(from, -1, true));
    unindexed_ = true;
}

void IniDocument::IndexAddedKeysNow() {
    // Rare: the document is looked up after keys were added without an index entry. Its
    // own bytes always parse.
    Problem problem;
    std::optional<IniDocument> again = Parse(Serialize(), &problem);
    *this = std::move(*again);
}

void IniDocument::ReserveNewKeys(qsizetype keys, qsizetype bytes) {
    // Only when most of them must be new: growing a large file's line table for keys it
    // mostly holds already would copy it for nothing.
    if (keys <= static_cast<qsizetype>(lines_.size()))
        return;
    lines_.reserve(lines_.size() + static_cast<std::size_t>(keys) + 2);
    written_.reserve(written_.size() + bytes);
    GrowIndex(keys);
}

QChar* IniDocument::KeyRoom(qsizetype size) {
    if (size > chunkLeft_) {
        constexpr qsizetype kChunk = 16384;
        chunkLeft_ = std::max(kChunk, size);
        keyChunks_.push_back(
            std::make_unique_for_overwrite<char16_t[]>(static_cast<std::size_t>(chunkLeft_)));
        chunkNext_ = reinterpret_cast<QChar*>(keyChunks_.back().get());
    }
    QChar* room = chunkNext_;
    chunkNext_ += size;
    chunkLeft_ -= size;
    return room;
}

QString IniDocument::StoredKey(QStringView key) {
    QChar* stored = KeyRoom(key.size());
    std::copy(key.begin(), key.end(), stored);
    return QString::fromRawData(stored, key.size());
}

qsizetype IniDocument::AddOwnLine(qsizetype from, qsizetype valueFrom, bool appended) {
    Line line;
    line.own = true;
    line.appended = appended;
    line.ending = crlf_ ? Ending::CrLf : Ending::Lf;
    line.from = from;
    line.to = written_.size();
    if (valueFrom >= 0) {
        line.valueFrom = valueFrom;
        line.valueTo = line.to - from;
    }
    lines_.push_back(line);
    return static_cast<qsizetype>(lines_.size()) - 1;
}

void IniDocument::Remove(const QString& key) {
    const qsizetype found = FindLine(key);
    // A repeated key goes altogether, or its earlier line would show again.
    for (qsizetype line = found; line >= 0; line = lines_[static_cast<std::size_t>(line)].previous)
        lines_[static_cast<std::size_t>(line)].removed = true;
}

void IniDocument::RemoveGroup(const QString& group) {
    IndexAddedKeys();
    const QString prefix = group + u'/';
    std::vector<QString> doomed;
    for (const Slot& slot : slots_) {
        if (slot.line < 0)
            continue;
        const Line& line = lines_[static_cast<std::size_t>(slot.line)];
        if (!line.removed && line.key.startsWith(prefix))
            doomed.push_back(line.key.toString());
    }
    for (const QString& key : doomed)
        Remove(key);
}

std::uint32_t IniDocument::HashOf(QStringView key) const {
    const std::size_t hash = qHash(key, seed_);
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

IniDocument::Slot& IniDocument::SlotOf(QStringView key, std::uint32_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.line < 0 ||
            (slot.hash == hash && Same(lines_[static_cast<std::size_t>(slot.line)].key, key)))
            return slot;
    }
}

void IniDocument::GrowIndex(qsizetype more) {
    if (slots_.empty()) {
        seed_ = QHashSeed::globalSeed();
        slots_.resize(16);
    }
    std::size_t size = slots_.size();
    while (static_cast<std::size_t>(slotsUsed_ + more) * 2 > size)
        size *= 2;
    if (size == slots_.size())
        return;
    std::vector<Slot> old(size);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.line < 0)
            continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].line >= 0)
            i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

QByteArray IniDocument::Serialize() const {
    QByteArray out;
    WriteTo([&out](QByteArrayView piece) {
        out += piece;
        return true;
    });
    return out;
}

bool IniDocument::WriteTo(const std::function<bool(QByteArrayView)>& put) const {
    // Lines are gathered in a piece of fixed size, written through a pointer: no call per line,
    // and no buffer the size of the file.
    constexpr qsizetype kPiece = 65536;
    char piece[kPiece];
    char* p = piece;
    bool going = true;
    const auto flush = [&] {
        if (going && p != piece)
            going = put(QByteArrayView(piece, p - piece));
        p = piece;
    };
    const auto add = [&](QByteArrayView text) {
        if (text.isEmpty())
            return;  // an empty view may have no data pointer, which memcpy must never get
        if (text.size() > kPiece - (p - piece)) {
            flush();
            if (text.size() > kPiece) {
                going = going && put(text);
                return;
            }
        }
        std::memcpy(p, text.data(), static_cast<std::size_t>(text.size()));
        p += text.size();
    };
    if (bom_)
        add(kBom);
    const QByteArrayView newline = crlf_ ? QByteArrayView("\r\n") : QByteArrayView("\n");
    // What the last line written still needs when another line follows it: the file's last
    // line may lack its line break, or hold only the CR of one.
    QByteArrayView unfinished;
    const auto putLine = [&](const Line& line) {
        if (line.removed)
            return;
        add(unfinished);
        add(Text(line));
        unfinished = {};
        switch (line.ending) {
            case Ending::None:
                unfinished = newline;
                break;
            case Ending::Lf:
                add("\n");
                break;
            case Ending::CrLf:
                add("\r\n");
                break;
            case Ending::Cr:
                add("\r");
                unfinished = "\n";
                break;
        }
    };
    for (qsizetype i = 0; going && i < static_cast<qsizetype>(lines_.size()); ++i) {
        const Line& line = lines_[static_cast<std::size_t>(i)];
        if (line.appended)
            continue;
        putLine(line);
        if (after_.empty())
            continue;
        if (const auto added = after_.find(i); added != after_.end()) {
            for (const qsizetype index : added->second)
                putLine(lines_[static_cast<std::size_t>(index)]);
        }
    }
    flush();
    return going;
}

namespace {

// Whether value is written as it is, without quotes or escapes.
bool WrittenAsIs(QStringView value) {
    return !value.startsWith(u'@') && !value.startsWith(u' ') && !value.endsWith(u' ') &&
           std::none_of(value.begin(), value.end(), [](QChar c) {
               const char16_t u = c.unicode();
               return u < 0x20 || u == u'"' || u == u'\\' || u == u';' || u == u',' || u == u'=';
           });
}

}  // namespace

void IniDocument::AppendEncodedValue(QByteArray& out, QStringView value) {
    // Text without control characters, quotes, "\" or a leading "@" (most names, "Lamp 3,
    // hall" among them) is written as it is, between quotes when it needs them: what
    // EncodeValue writes, without its temporary strings.
    unsigned other = 0;
    unsigned separator = 0;
    unsigned wide = 0;
    for (const QChar qc : value) {
        const char16_t c = qc.unicode();
        other |= unsigned(c < 0x20) | unsigned(c == u'"') | unsigned(c == u'\\');
        separator |= unsigned(c == u';') | unsigned(c == u',') | unsigned(c == u'=');
        wide |= unsigned(c > 0x7E);
    }
    if (other == 0 && !value.startsWith(u'@')) {
        const bool quoted = separator != 0 || value.startsWith(u' ') || value.endsWith(u' ');
        if (wide != 0) {
            if (quoted)
                out += '"';
            out += value.toUtf8();
            if (quoted)
                out += '"';
            return;
        }
        const qsizetype at = out.size();
        out.resize(at + value.size() + (quoted ? 2 : 0));
        char* p = out.data() + at;
        if (quoted)
            *p++ = '"';
        p = std::transform(value.begin(), value.end(), p,
                           [](QChar c) { return static_cast<char>(c.unicode()); });
        if (quoted)
            *p = '"';
        return;
    }
    if (!WrittenAsIs(value)) {
        out += EncodeValue(value);
        return;
    }
    if (std::all_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        // ASCII, the common case: appended without a temporary string.
        const qsizetype at = out.size();
        out.resize(at + value.size());
        std::transform(value.begin(), value.end(), out.data() + at,
                       [](QChar c) { return static_cast<char>(c.unicode()); });
        return;
    }
    out += value.toUtf8();
}

QByteArray IniDocument::EncodeValue(QStringView value) {
    if (WrittenAsIs(value))
        return value.toUtf8();  // written as it is
    QByteArray utf8;
    if (value.contains(QChar(0))) {
        utf8 = "@String(" + value.toUtf8() + ')';
    } else {
        utf8 = value.toUtf8();
        if (utf8.startsWith('@'))
            utf8.prepend('@');
    }
    // Quotes when the text holds a separator or starts or ends with a blank (no escape
    // starts or ends with one).
    const bool quoted = utf8.startsWith(' ') || utf8.endsWith(' ') ||
                        std::any_of(utf8.cbegin(), utf8.cend(),
                                    [](char c) { return c == ';' || c == ',' || c == '='; });
    // At most four bytes ("\x1f") for each byte, written through a pointer.
    QByteArray out(utf8.size() * 4 + 2, Qt::Uninitialized);
    char* p = out.data();
    if (quoted)
        *p++ = '"';
    constexpr char kLowerHex[] = "0123456789abcdef";
    const auto hexEscape = [&](unsigned char ch) {
        *p++ = '\\';
        *p++ = 'x';
        if (ch >= 0x10)
            *p++ = kLowerHex[ch >> 4];
        *p++ = kLowerHex[ch & 0xF];
    };
    const auto escape = [&](char c) {
        *p++ = '\\';
        *p++ = c;
    };
    bool escapeNextIfDigit = false;
    for (const char c : utf8) {
        const auto ch = static_cast<unsigned char>(c);
        // After a \0 or \xHH escape a hex digit is escaped too, so it cannot join the escape.
        if (escapeNextIfDigit && IsHexDigit(ch)) {
            hexEscape(ch);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
            case '\0':
                escape('0');
                escapeNextIfDigit = true;
                break;
            case '\a':
                escape('a');
                break;
            case '\b':
                escape('b');
                break;
            case '\f':
                escape('f');
                break;
            case '\n':
                escape('n');
                break;
            case '\r':
                escape('r');
                break;
            case '\t':
                escape('t');
                break;
            case '\v':
                escape('v');
                break;
            case '"':
            case '\\':
                escape(c);
                break;
            default:
                if (ch <= 0x1F) {
                    hexEscape(ch);
                    escapeNextIfDigit = true;
                } else {
                    *p++ = c;
                }
        }
    }
    if (quoted)
        *p++ = '"';
    out.truncate(p - out.constData());
    return out;
}

QString IniDocument::Spelling(const QString& key) {
    const qsizetype slash = key.indexOf(u'/');
    const QString section = slash < 0 ? QString() : key.left(slash);
    return QString::fromUtf8(EncodeKey(QStringView(key).mid(slash + 1))) + QStringLiteral(" in ") +
           QString::fromUtf8(SectionHeader(section));
}

bool IniDocument::ReadsAs(QByteArrayView text, QStringView value) {
    if (IsPlain(text))
        return QAnyStringView::equal(QUtf8StringView(text), value);
    if (const std::optional<QByteArrayView> body = PlainQuoted(text))
        return QAnyStringView::equal(QUtf8StringView(*body), value);
    // What EncodeValue writes reads back as the value it was written for; most texts that are
    // not plain were written that way, and this spares decoding them.
    if (text == EncodeValue(value))
        return true;
    return DecodeValue(text) == value;
}

QString IniDocument::DecodeValue(QByteArrayView text) {
    if (IsPlain(text))
        return QString::fromUtf8(text);
    if (const std::optional<QByteArrayView> body = PlainQuoted(text))
        return QString::fromUtf8(*body);
    if (const std::optional<QString> decoded = DecodeWritten(text);
        decoded && EncodeValue(*decoded) == text)
        return *decoded;
    // Quoted by hand: the text between the quotes, escapes read as the store writes them.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return QString::fromUtf8(*Unescape(text.sliced(1, text.size() - 2), false));
    return QString::fromUtf8(text);
}

}  // namespace rt
