#include "runtime/IniDocument.h"

#include <QAnyStringView>
#include <QByteArrayView>
#include <algorithm>
#include <limits>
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
    return !text.startsWith('@') &&
           std::none_of(text.begin(), text.end(), [](char c) { return c == '\\' || c == '"'; });
}

// ASCII text is valid UTF-8; telling so is far cheaper than validating it.
bool IsAscii(QByteArrayView text) {
    unsigned char seen = 0;
    for (const char c : text)
        seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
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

// Appends the key that text stands for: "\" stands for "/", "%XX" and "%UXXXX" for one
// character; anything else is itself.
void AppendDecodedKey(QString& key, QByteArrayView utf8) {
    const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && !utf8.contains('%')) {
        // The common case, done in one pass over the characters.
        const qsizetype at = key.size();
        key.resize(at + utf8.size());
        QChar* out = key.data() + at;
        for (const char c : utf8)
            *out++ = QChar(c == '\\' ? u'/' : static_cast<char16_t>(c));
        return;
    }
    const QString wide = ascii ? QString() : QString::fromUtf8(utf8);
    const qsizetype size = ascii ? utf8.size() : wide.size();
    const auto at = [&](qsizetype i) -> char16_t {
        return ascii ? static_cast<char16_t>(utf8[i]) : wide[i].unicode();
    };
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = at(i);
        if (c == u'\\') {
            key += u'/';
            continue;
        }
        if (c == u'%') {
            const qsizetype digits = i + 1 < size && at(i + 1) == u'U' ? 4 : 2;
            const qsizetype from = digits == 4 ? i + 2 : i + 1;
            if (from + digits <= size) {
                char16_t value = 0;
                bool hex = true;
                for (qsizetype d = 0; d < digits && hex; ++d) {
                    const char16_t h = at(from + d);
                    hex = IsHexDigit(h);
                    value = static_cast<char16_t>(value * 16 + (hex ? HexValue(h) : 0));
                }
                if (hex) {
                    key += QChar(value);
                    i = from + digits - 1;
                    continue;
                }
            }
        }
        key += QChar(c);
    }
}

QString DecodeKey(QByteArrayView utf8) {
    QString key;
    key.reserve(utf8.size());
    AppendDecodedKey(key, utf8);
    return key;
}

constexpr std::uint64_t kHashSeed = 0xcbf29ce484222325ULL;

std::uint64_t Mix(std::uint64_t hash, char16_t unit) {
    return (hash ^ unit) * 0x100000001b3ULL;
}

std::uint64_t HashUnits(std::uint64_t hash, QStringView text) {
    for (const QChar c : text)
        hash = Mix(hash, c.unicode());
    return hash;
}

std::uint32_t Fold(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// Calls f with every UTF-16 unit of the key that text stands for (DecodeKey), building the
// key only when it holds escapes or non-ASCII characters.
template <typename F>
void ForEachKeyUnit(QByteArrayView text, F&& f) {
    if (IsAscii(text) && !text.contains('%')) {
        for (const char c : text)
            f(c == '\\' ? u'/' : static_cast<char16_t>(c));
        return;
    }
    const QString key = DecodeKey(text);
    for (const QChar c : key)
        f(c.unicode());
}

// The inverse of DecodeKey, as QSettings writes keys.
QByteArray EncodeKey(QStringView key) {
    QByteArray out;
    out.reserve(key.size());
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

// The value that text, in the form EncodeValue writes, stands for; nullopt when text is not
// in that form. Whether it is exactly that form is checked by encoding the result again.
std::optional<QString> DecodeWritten(QByteArrayView text) {
    QByteArrayView body = text;
    if (body.size() >= 2 && body.front() == '"' && body.back() == '"')
        body = body.sliced(1, body.size() - 2);
    // Decoding never lengthens the text: write through a pointer into room for all of it.
    QByteArray raw(body.size(), Qt::Uninitialized);
    char* out = raw.data();
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"')
            return std::nullopt;
        if (c != '\\') {
            *out++ = c;
            continue;
        }
        if (++i == body.size())
            return std::nullopt;
        switch (body[i]) {
            case 'a':
                *out++ = '\a';
                break;
            case 'b':
                *out++ = '\b';
                break;
            case 'f':
                *out++ = '\f';
                break;
            case 'n':
                *out++ = '\n';
                break;
            case 'r':
                *out++ = '\r';
                break;
            case 't':
                *out++ = '\t';
                break;
            case 'v':
                *out++ = '\v';
                break;
            case '0':
                *out++ = '\0';
                break;
            case '"':
                *out++ = '"';
                break;
            case '\\':
                *out++ = '\\';
                break;
            case 'x': {
                int value = 0;
                int digits = 0;
                while (digits < 2 && i + 1 < body.size() && IsHexDigit(body[i + 1])) {
                    value = value * 16 + HexValue(body[++i]);
                    ++digits;
                }
                if (digits == 0)
                    return std::nullopt;
                *out++ = static_cast<char>(value);
                break;
            }
            default:
                return std::nullopt;
        }
    }
    raw.truncate(out - raw.constData());
    QString value = QString::fromUtf8(raw);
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
    QByteArrayView rest(doc.source_);
    if (rest.startsWith(kBom)) {
        doc.bom_ = true;
        rest = rest.sliced(kBom.size());
    }
    const qsizetype lineCount = std::count(rest.begin(), rest.end(), '\n') + 1;
    // A line's bytes are checked only when the whole text fails a check: a NUL or broken
    // UTF-8 somewhere is then found in its line (a line break never lies inside a character).
    const bool checkLines = rest.contains('\0') || (!IsAscii(rest) && !rest.isValidUtf8());
    doc.lines_.reserve(static_cast<std::size_t>(lineCount));
    // The index holds line numbers in 32 bits.
    if (lineCount > std::numeric_limits<std::int32_t>::max() / 2) {
        *problem = Problem{0, QStringLiteral("has too many lines")};
        return std::nullopt;
    }
    std::size_t slotCount = 16;
    while (slotCount * 3 < static_cast<std::size_t>(lineCount) * 4)
        slotCount *= 2;
    doc.slots_.resize(slotCount);
    QString section;
    int sectionId = -1;  // of section, once a line needs it
    qsizetype number = 0;
    while (!rest.isEmpty()) {
        ++number;
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView raw = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        QByteArrayView body = raw;
        if (body.endsWith('\r'))
            body.chop(1);
        const auto fail = [&](const QString& reason) {
            *problem = Problem{number, reason};
            return std::nullopt;
        };
        if (checkLines && body.contains('\0'))
            return fail(QStringLiteral("holds a NUL byte"));
        if (checkLines && !body.isValidUtf8())
            return fail(QStringLiteral("is not UTF-8 text"));

        Line line;
        line.from = raw.data() - doc.source_.constData();
        line.to = line.from + raw.size();
        const QByteArrayView trimmed = TrimBlanks(body);
        if (trimmed.isEmpty() || trimmed.front() == ';' || trimmed.front() == '#') {
            doc.lines_.push_back(std::move(line));
            continue;
        }
        const auto index = static_cast<qsizetype>(doc.lines_.size());
        if (trimmed.front() == '[') {
            if (trimmed.size() < 2 || trimmed.back() != ']')
                return fail(
                    QStringLiteral("opens a section with \"[\" but does not close it "
                                   "with \"]\""));
            section = SectionName(trimmed.sliced(1, trimmed.size() - 2));
            sectionId = doc.SectionId(section);
            doc.lines_.push_back(std::move(line));
            doc.anchors_[static_cast<std::size_t>(sectionId)] = index;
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
        line.keyFrom = keyText.data() - raw.data();
        line.keyTo = line.keyFrom + keyText.size();
        if (sectionId < 0)
            sectionId = doc.SectionId(section);
        line.section = sectionId;
        doc.lines_.push_back(std::move(line));
        doc.anchors_[static_cast<std::size_t>(sectionId)] = index;
        const Line& added = doc.lines_.back();
        const std::uint32_t hash = doc.LineHash(added);
        // A repeated key: the last line wins, the earlier ones are remembered for Remove.
        QString key;
        const std::size_t mask = doc.slots_.size() - 1;
        bool repeated = false;
        for (std::size_t i = hash & mask; doc.slots_[i].line != -1; i = (i + 1) & mask) {
            Slot& slot = doc.slots_[i];
            if (slot.hash != hash)
                continue;
            if (key.isNull())
                key = doc.LineKey(added);
            Line& earlier = doc.lines_[static_cast<std::size_t>(slot.line)];
            if (doc.LineHasKey(earlier, key)) {
                doc.shadowed_.emplace_back(key, slot.line);
                earlier.shadowed = true;
                slot.line = static_cast<std::int32_t>(index);
                repeated = true;
                break;
            }
        }
        if (!repeated)
            doc.Insert(hash, index);
    }
    return doc;
}

QByteArrayView IniDocument::Text(const Line& line) const {
    if (line.own)
        return written_[static_cast<std::size_t>(line.from)];
    return QByteArrayView(source_).sliced(line.from, line.to - line.from);
}

QByteArrayView IniDocument::ValueText(const Line& line) const {
    return Text(line).sliced(line.valueFrom, line.valueTo - line.valueFrom);
}

QByteArrayView IniDocument::KeyText(const Line& line) const {
    return Text(line).sliced(line.keyFrom, line.keyTo - line.keyFrom);
}

int IniDocument::SectionId(const QString& section) {
    if (const auto it = sectionIds_.constFind(section); it != sectionIds_.cend())
        return *it;
    const int id = static_cast<int>(sections_.size());
    sections_.push_back(section);
    sectionSeeds_.push_back(section.isEmpty() ? kHashSeed
                                              : Mix(HashUnits(kHashSeed, section), u'/'));
    anchors_.push_back(-1);
    sectionIds_.insert(section, id);
    return id;
}

std::uint32_t IniDocument::LineHash(const Line& line) const {
    std::uint64_t hash = sectionSeeds_[static_cast<std::size_t>(line.section)];
    ForEachKeyUnit(KeyText(line), [&](char16_t c) { hash = Mix(hash, c); });
    return Fold(hash);
}

bool IniDocument::LineHasKey(const Line& line, QStringView key) const {
    const QString& section = sections_[static_cast<std::size_t>(line.section)];
    QStringView rest = key;
    if (!section.isEmpty()) {
        if (key.size() <= section.size() || key[section.size()] != u'/' ||
            key.first(section.size()) != section)
            return false;
        rest = key.sliced(section.size() + 1);
    }
    const QByteArrayView text = KeyText(line);
    if (IsAscii(text) && !text.contains('%')) {
        // The common key, ASCII without escapes: one unit per byte, compared without a branch
        // per byte.
        if (text.size() != rest.size())
            return false;
        const char16_t* units = rest.utf16();
        char16_t differs = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const auto c = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
            differs |= static_cast<char16_t>(units[i] ^ (c == u'\\' ? u'/' : c));
        }
        return differs == 0;
    }
    qsizetype at = 0;
    bool equal = true;
    ForEachKeyUnit(text, [&](char16_t c) {
        equal = equal && at < rest.size() && rest[at].unicode() == c;
        ++at;
    });
    return equal && at == rest.size();
}

QString IniDocument::LineKey(const Line& line) const {
    const QString& section = sections_[static_cast<std::size_t>(line.section)];
    QString key;
    key.reserve(section.size() + 1 + line.keyTo - line.keyFrom);
    if (!section.isEmpty()) {
        key += section;
        key += u'/';
    }
    AppendDecodedKey(key, KeyText(line));
    return key;
}

qsizetype IniDocument::FindSlot(QStringView key) const {
    if (slots_.empty())
        return -1;
    const std::uint32_t hash = Fold(HashUnits(kHashSeed, key));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].line != -1; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.line >= 0 && slot.hash == hash &&
            LineHasKey(lines_[static_cast<std::size_t>(slot.line)], key))
            return static_cast<qsizetype>(i);
    }
    return -1;
}

qsizetype IniDocument::FindLine(QStringView key) const {
    // A key line that is neither removed nor shadowed is the one the index holds for its key.
    if (nextGuess_ < static_cast<qsizetype>(lines_.size())) {
        const Line& guess = lines_[static_cast<std::size_t>(nextGuess_)];
        if (guess.section >= 0 && !guess.removed && !guess.shadowed && LineHasKey(guess, key))
            return nextGuess_++;
    }
    const qsizetype slot = FindSlot(key);
    if (slot < 0)
        return -1;
    const qsizetype line = slots_[static_cast<std::size_t>(slot)].line;
    nextGuess_ = line + 1;
    return line;
}

void IniDocument::Insert(std::uint32_t hash, qsizetype line) {
    if ((slotsUsed_ + 1) * 4 > static_cast<qsizetype>(slots_.size()) * 3) {
        std::vector<Slot> old =
            std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(16, slots_.size() * 2)));
        slotsUsed_ = 0;
        for (const Slot& slot : old) {
            if (slot.line >= 0)
                Insert(slot.hash, slot.line);
        }
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].line != -1)
        i = (i + 1) & mask;
    slots_[i] = Slot{hash, static_cast<std::int32_t>(line)};
    ++slotsUsed_;
}

std::optional<QString> IniDocument::Value(QStringView key) const {
    const qsizetype line = FindLine(key);
    if (line < 0)
        return std::nullopt;
    return DecodeValue(ValueText(lines_[static_cast<std::size_t>(line)]));
}

void IniDocument::Set(QStringView key, QStringView value) {
    if (const qsizetype found = FindLine(key); found >= 0) {
        Line& line = lines_[static_cast<std::size_t>(found)];
        if (ReadsAs(ValueText(line), value))
            return;  // a hand-written line stays as it was written
        const QByteArrayView text = Text(line);
        const QByteArray encoded = EncodeValue(value);
        QByteArray rewritten = text.first(line.valueFrom).toByteArray();
        rewritten += encoded;
        rewritten += text.sliced(line.valueTo);
        line.valueTo = line.valueFrom + encoded.size();
        written_.push_back(std::move(rewritten));
        line.own = true;
        line.from = static_cast<qsizetype>(written_.size()) - 1;
        return;
    }
    const qsizetype slash = key.indexOf(u'/');
    const QString section = slash < 0 ? QString() : key.left(slash).toString();
    QByteArray text = EncodeKey(QStringView(key).mid(slash + 1));
    const qsizetype keyTo = text.size();
    text += '=';
    const qsizetype valueFrom = text.size();
    text += EncodeValue(value);
    AddLine(section, std::move(text), keyTo, valueFrom);
    Insert(Fold(HashUnits(kHashSeed, key)), static_cast<qsizetype>(lines_.size()) - 1);
}

qsizetype IniDocument::AddOwnLine(QByteArray text, qsizetype valueFrom, bool appended) {
    Line line;
    line.own = true;
    line.appended = appended;
    if (valueFrom >= 0) {
        line.valueFrom = valueFrom;
        line.valueTo = text.size();
    }
    written_.push_back(std::move(text));
    line.from = static_cast<qsizetype>(written_.size()) - 1;
    lines_.push_back(line);
    return static_cast<qsizetype>(lines_.size()) - 1;
}

void IniDocument::AddLine(const QString& section, QByteArray text, qsizetype keyTo,
                          qsizetype valueFrom) {
    const auto id = static_cast<std::size_t>(SectionId(section));
    if (anchors_[id] < 0) {
        if (!lines_.empty())
            AddOwnLine(QByteArray(), -1,
                       false);  // a blank line between sections, as QSettings writes
        anchors_[id] = AddOwnLine(SectionHeader(section), -1, false);
    }
    const qsizetype index = AddOwnLine(std::move(text), valueFrom, true);
    Line& line = lines_[static_cast<std::size_t>(index)];
    line.keyFrom = 0;
    line.keyTo = keyTo;
    line.section = static_cast<int>(id);
    after_[anchors_[id]].push_back(index);
}

void IniDocument::Remove(QStringView key) {
    if (const qsizetype slot = FindSlot(key); slot >= 0) {
        Slot& found = slots_[static_cast<std::size_t>(slot)];
        lines_[static_cast<std::size_t>(found.line)].removed = true;
        found.line = -2;
    }
    // A repeated key goes altogether, or its earlier line would show again.
    for (const auto& [shadowedKey, index] : shadowed_) {
        if (shadowedKey == key)
            lines_[static_cast<std::size_t>(index)].removed = true;
    }
}

void IniDocument::RemoveGroup(const QString& group) {
    const QString prefix = group + u'/';
    std::vector<QString> keys;
    for (const Slot& slot : slots_) {
        if (slot.line < 0)
            continue;
        QString key = LineKey(lines_[static_cast<std::size_t>(slot.line)]);
        if (key.startsWith(prefix))
            keys.push_back(std::move(key));
    }
    for (const auto& [key, index] : shadowed_) {
        if (key.startsWith(prefix))
            keys.push_back(key);
    }
    for (const QString& key : keys)
        Remove(key);
}

QByteArray IniDocument::Serialize() const {
    qsizetype size = bom_ ? kBom.size() : 0;
    for (const Line& line : lines_)
        size += Text(line).size() + 1;
    QByteArray out;
    out.reserve(size);
    if (bom_)
        out += kBom;
    const auto put = [&](const Line& line) {
        if (line.removed)
            return;
        out += Text(line);
        out += '\n';
    };
    for (qsizetype i = 0; i < static_cast<qsizetype>(lines_.size()); ++i) {
        const Line& line = lines_[static_cast<std::size_t>(i)];
        if (line.appended)
            continue;
        put(line);
        if (const auto added = after_.find(i); added != after_.end()) {
            for (const qsizetype index : added->second)
                put(lines_[static_cast<std::size_t>(index)]);
        }
    }
    return out;
}

QByteArray IniDocument::EncodeValue(QStringView value) {
    const bool plain =
        !value.startsWith(u'@') && std::none_of(value.begin(), value.end(), [](QChar c) {
            const char16_t u = c.unicode();
            return u < 0x20 || u == u'"' || u == u'\\' || u == u';' || u == u',' || u == u'=';
        });
    if (plain && !value.startsWith(u' ') && !value.endsWith(u' '))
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

bool IniDocument::ReadsAs(QByteArrayView text, QStringView value) {
    if (IsPlain(text))
        return QAnyStringView::equal(QUtf8StringView(text), value);
    // What EncodeValue writes reads back as the value it was written for; most texts that are
    // not plain were written that way, and this spares decoding them.
    if (text == EncodeValue(value))
        return true;
    return DecodeValue(text) == value;
}

QString IniDocument::DecodeValue(QByteArrayView text) {
    if (IsPlain(text))
        return QString::fromUtf8(text);
    if (const std::optional<QString> decoded = DecodeWritten(text);
        decoded && EncodeValue(*decoded) == text)
        return *decoded;
    return QString::fromUtf8(text);
}

}  // namespace rt
