// An INI file held as its lines, so that a change rewrites only the lines it concerns and
// keeps everything else (comments, blank lines, other sections, other programs' keys, the
// spelling of keys, line breaks) byte for byte.
//
// Ownership and lifecycle: a movable (not copyable) value built by Parse from a file's bytes,
// changed by Set and Remove, turned back into bytes by Serialize (or, in pieces, WriteTo). Not
// shared between threads.
//
// Format (the one QSettings' INI format writes, so files written before stay readable):
// - UTF-8, an optional byte-order mark; lines end with LF or CR LF. Lines added by Set end
//   the way most of the file's lines end.
// - Blank lines; comment lines whose first non-blank character is ";" or "#".
// - "[section]" lines: blanks inside the brackets are ignored, and a comment may follow the
//   "]" ("[Plugins] ; note"). A section that appears in several blocks is one section: its
//   keys stay where they are and new keys go to its first block.
// - "key=value" lines, blanks around key and value ignored.
// - Section names and keys escape characters: "\" in a key stands for "/" (the level
//   separator), "%XX" and "%UXXXX" for any other character than ASCII letters, digits, "_",
//   "-" and ".". "[General]" holds top-level keys, "[%General]" a section named General.
// - A value is the text after "=" with blanks at both ends dropped, read in this order:
//   the exact quoted and escaped form Set writes ("a,b" in quotes, \n, \x1f, @@...) reads as
//   the value it encodes; any other text in double quotes reads as the text between them,
//   with those escapes (\\ \" \a \b \f \n \r \t \v \0 \xHH) and any other "\" kept; any
//   other text reads as written ("abc, def", "Hall ; left"). What Set writes always reads
//   back as it was set.
// - A key that appears more than once reads as its last line.
// Any other line makes Parse fail with the line's number. Time and memory are linear in the
// file's size whatever it holds: keys are looked up through Qt's seeded hash.
//
// Keys are addressed as "section/key" (a key may itself hold "/"); a key without "/" is
// top-level.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace rt {

class IniDocument {
  public:
    struct Problem {
        qsizetype line = 0;  // 1-based
        QString reason;      // e.g. "is neither a [section], a key=value line nor a comment"
    };

    IniDocument() = default;  // an empty file
    // Moved, not copied: the index refers into the document's own storage.
    IniDocument(IniDocument&&) = default;
    IniDocument& operator=(IniDocument&&) = default;

    // nullopt with *problem set when a line cannot be read.
    static std::optional<IniDocument> Parse(const QByteArray& bytes, Problem* problem);

    std::optional<QString> Value(const QString& key) const;
    // Value(key) decoded into buffer, which is reused (an ASCII value costs no allocation once
    // it is large enough); false when the key is absent.
    bool ValueInto(const QString& key, QString& buffer) const;
    // Value and ValueInto of the key prefix + name (prefix e.g. "section/sub/"), without
    // joining the two when the key is the line after the one found last (a table read in
    // the order it is written).
    std::optional<QString> Value(QStringView prefix, QStringView name) const;
    bool ValueInto(QStringView prefix, QStringView name, QString& buffer) const;
    // The 1-based number of the parsed file's line that holds key (its last line when the
    // key is repeated); nullopt when the key is absent or was added by Set.
    std::optional<qsizetype> LineNumber(const QString& key) const;
    // Rewrites the key's line in place (leaving it untouched when it already reads as value),
    // or adds the key after the last key of its section's first block, or adds the section
    // at the end.
    void Set(const QString& key, QStringView value);
    // Room for up to keys added keys whose lines hold about bytes bytes in all, taken at once
    // rather than grown step by step while adding them (when they outnumber the file's lines).
    void ReserveNewKeys(qsizetype keys, qsizetype bytes);
    // Adds count keys, all below group ("section" or "section/sub", decoded), none of which the
    // document holds and none twice, as Set would add them one after another, but without a
    // line record or index entry each: for a document that is written out rather than read
    // again (a lookup or change after it parses the document's own bytes again first). key(i)
    // gives the i-th key below group (without "/", in Latin-1: the settings store's keys are
    // ASCII) and its value in UTF-8, so that the common line is copied as it is; bytes is
    // about the size of their lines.
    struct NewKey {
        QByteArrayView key;
        QByteArrayView value;
    };
    void AddAbsentKeys(QStringView group, qsizetype count,
                       const std::function<NewKey(qsizetype)>& key, qsizetype bytes);
    // Whether the document holds no key at all.
    bool HoldsNoKeys() const { return slotsUsed_ == 0 && !unindexed_; }
    // Whether the document holds key.
    bool Contains(const QString& key) const { return FindLine(key) >= 0; }
    // Removes every line of key.
    void Remove(const QString& key);
    // Removes every key below group ("group/..."), group being "section" or "section/sub".
    void RemoveGroup(const QString& group);

    QByteArray Serialize() const;
    // The bytes Serialize answers, handed to put in pieces of at most 64 KiB (a longer line
    // goes alone); stops and answers false as soon as put answers false.
    bool WriteTo(const std::function<bool(QByteArrayView)>& put) const;

    // The text a value is written as, and the value a written text reads as.
    static QByteArray EncodeValue(QStringView value);
    static QString DecodeValue(QByteArrayView text);
    // How key is spelled in a file, for messages: the key before "=" and its section's
    // header, e.g. "Varnell.out\Port in [Plugins]".
    static QString Spelling(const QString& key);
    // Whether text reads as value (DecodeValue(text) == value).
    static bool ReadsAs(QByteArrayView text, QStringView value);

  private:
    enum class Ending : std::uint8_t { None, Lf, CrLf, Cr };
    // A line's text (without its line break) is a slice of the parsed bytes, or, once added
    // or rewritten, a slice of written_.
    struct Line {
        qsizetype from = 0;  // source_[from, to), or written_[from, to) when own
        qsizetype to = 0;
        qsizetype valueFrom = -1;  // key lines: the value's bytes within the text
        qsizetype valueTo = -1;
        qsizetype previous = -1;  // key lines: the earlier line of the same key, or -1
        QStringView key;          // key lines: the decoded "section/key", in keyChunks_
        Ending ending = Ending::None;
        bool own = false;
        bool removed = false;
        bool repeated = false;  // key lines: a later line holds the same key
        bool appended = false;  // written after its anchor (after_) rather than in place
    };
    struct Section {
        qsizetype anchor = -1;  // the line new keys follow: the first block's last key
        bool firstBlockDone = false;
    };

    QByteArrayView Text(const Line& line) const;
    QByteArrayView ValueText(const Line& line) const;
    qsizetype FindLine(const QString& key) const { return FindLine(QStringView(), key); }
    // The last line of the key prefix + name, or -1.
    qsizetype FindLine(QStringView prefix, QStringView name) const;
    // Whether a and b hold the same characters (inline: most keys compared are short).
    static bool Same(QStringView a, QStringView b) {
        return a.size() == b.size() &&
               (a.isEmpty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(QChar)) == 0);
    }
    // Whether line is the one a lookup of the key prefix + name finds.
    static bool Holds(const Line& line, QStringView prefix, QStringView name) {
        return line.valueFrom >= 0 && !line.removed && !line.repeated &&
               line.key.size() == prefix.size() + name.size() &&
               Same(line.key.first(prefix.size()), prefix) &&
               Same(line.key.sliced(prefix.size()), name);
    }
    static bool Holds(const Line& line, QStringView key) { return Holds(line, QStringView(), key); }
    // The value line's text reads as, decoded into buffer.
    void DecodeInto(const Line& line, QString& buffer) const;
    // A copy of key in keyChunks_, as a string that refers to it without owning it.
    QString StoredKey(QStringView key);
    // Room for a key of size characters in keyChunks_.
    QChar* KeyRoom(qsizetype size);
    // EncodeValue(value), appended to out.
    static void AppendEncodedValue(QByteArray& out, QStringView value);
    // Adds a line whose text is written_[from, end); valueFrom is relative to from.
    qsizetype AddOwnLine(qsizetype from, qsizetype valueFrom, bool appended);
    Section& SectionNamed(const QString& name);
    // The lines added after the last key of the section's first block (the section is made
    // at the end when the document has none).
    std::vector<qsizetype>& AddedAfter(QStringView sectionName);
    // Parses the document's own bytes again when AddAbsentKeys left keys without an index.
    void IndexAddedKeys() {
        if (unindexed_)
            IndexAddedKeysNow();
    }
    void IndexAddedKeysNow();
    bool unindexed_ = false;

    QByteArray source_;
    bool bom_ = false;
    bool crlf_ = false;  // lines added end with CR LF
    qsizetype sourceLines_ = 0;
    std::vector<Line> lines_;
    // The text of every added or rewritten line, end to end: adding many keys costs no
    // allocation each.
    QByteArray written_;
    std::unordered_map<qsizetype, std::vector<qsizetype>> after_;  // anchor -> added lines
    // The section the last added key went to, so that adding many keys to one section looks
    // it up once: its name and the list of lines added after its anchor (map nodes never move).
    QString lastSection_;
    std::vector<qsizetype>* lastAdded_ = nullptr;
    // The index: decoded "section/key" -> its last line, open addressing over Qt's seeded
    // hash of the key. A slot holds the key's hash and line; the key itself is the line's
    // (stored end to end in chunks that never move, StoredKey), so that a file's keys cost
    // no allocation each. A removed key keeps its slot, its line marked removed. A slot is 8
    // bytes (the hash folded to 32 bits, the line's number in 32 bits: a file of 2^31 lines
    // could not be held anyway), so that the table of a large file stays in the caches.
    struct Slot {
        std::uint32_t hash = 0;
        std::int32_t line = -1;  // -1: empty
    };
    std::vector<Slot> slots_;
    qsizetype slotsUsed_ = 0;
    std::size_t seed_ = 0;
    std::uint32_t HashOf(QStringView key) const;
    // The slot of key, or the empty slot where it would go.
    Slot& SlotOf(QStringView key, std::uint32_t hash);
    const Slot& SlotOf(QStringView key, std::uint32_t hash) const {
        return const_cast<IniDocument*>(this)->SlotOf(key, hash);
    }
    // Makes room for `more` more keys (call before SlotOf for a key that may be new).
    void GrowIndex(qsizetype more = 1);
    // The line the last lookup found. Keys are mostly read in the order they are written, so
    // the line after it is tried before the index.
    mutable qsizetype lastFound_ = -1;
    mutable QString joined_;  // a key looked up in two parts, joined for the index
    // Left uninitialised when taken (every character is written before it is read): a large
    // file's keys take megabytes.
    std::vector<std::unique_ptr<char16_t[]>> keyChunks_;
    QChar* chunkNext_ = nullptr;
    qsizetype chunkLeft_ = 0;
    QHash<QString, Section> sections_;
};

}  // namespace rt
