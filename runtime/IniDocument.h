// An INI file held as its lines, so that a change rewrites only the lines it concerns and
// keeps everything else (comments, blank lines, other sections, other programs' keys, the
// spelling of keys) byte for byte.
//
// Ownership and lifecycle: a value type built by Parse from a file's bytes, changed by Set
// and Remove, turned back into bytes by Serialize. Not shared between threads.
//
// Format (the one QSettings' INI format writes, so files written before stay readable):
// - UTF-8, an optional byte-order mark; lines end with LF or CR LF.
// - Blank lines; comment lines whose first non-blank character is ";" or "#".
// - "[section]" lines; "key=value" lines, blanks around key and value ignored.
// - Section names and keys escape characters: "\" in a key stands for "/" (the level
//   separator), "%XX" and "%UXXXX" for any other character than ASCII letters, digits, "_",
//   "-" and ".". "[General]" holds top-level keys, "[%General]" a section named General.
// - A value is the text after "=" as written, except text in the exact quoted and escaped
//   form that QSettings writes for some value ("a,b" in quotes, \n, \x1f, @@...): that reads as
//   the value it encodes. So "abc, def" or "Hall ; left" read as written, and what Set writes
//   always reads back as it was set.
// Any other line makes Parse fail with the line's number.
//
// Keys are addressed as "section/key" (a key may itself hold "/"); a key without "/" is
// top-level.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rt {

class IniDocument {
  public:
    struct Problem {
        qsizetype line = 0;  // 1-based
        QString reason;      // e.g. "is neither a [section], a key=value line nor a comment"
    };

    IniDocument() = default;  // an empty file

    // nullopt with *problem set when a line cannot be read.
    static std::optional<IniDocument> Parse(const QByteArray& bytes, Problem* problem);

    std::optional<QString> Value(QStringView key) const;
    // Rewrites the key's line in place (leaving it untouched when it already reads as value),
    // or adds the key after the last key of its section, or adds the section at the end.
    void Set(QStringView key, QStringView value);
    void Remove(QStringView key);
    // Removes every key below group ("group/..."), group being "section" or "section/sub".
    void RemoveGroup(const QString& group);

    QByteArray Serialize() const;

    // The text a value is written as, and the value a written text reads as.
    static QByteArray EncodeValue(QStringView value);
    static QString DecodeValue(QByteArrayView text);
    // Whether text reads as value (DecodeValue(text) == value, without building it).
    static bool ReadsAs(QByteArrayView text, QStringView value);

  private:
    // A line's text is a slice of the parsed bytes, or, once added or rewritten, one of
    // written_: a document costs little more than the file itself.
    struct Line {
        qsizetype from = 0;  // source_[from, to), or written_[from] when own
        qsizetype to = 0;
        qsizetype valueFrom = -1;  // key lines: the value's bytes within the text
        qsizetype valueTo = -1;
        qsizetype keyFrom = -1;  // key lines: the key's bytes (as written) within the text
        qsizetype keyTo = -1;
        int section = -1;  // key lines: index into sections_
        bool own = false;
        bool removed = false;
        bool appended = false;  // written after its anchor (after_) rather than in place
        bool shadowed = false;  // a later line holds the same key
    };
    // One slot of the key index: the hash of a key line's full decoded key and the line.
    struct Slot {
        std::uint32_t hash = 0;
        std::int32_t line = -1;  // -1 empty, -2 removed
    };

    QByteArrayView Text(const Line& line) const;
    QByteArrayView ValueText(const Line& line) const;
    QByteArrayView KeyText(const Line& line) const;
    qsizetype AddOwnLine(QByteArray text, qsizetype valueFrom, bool appended);
    void AddLine(const QString& section, QByteArray text, qsizetype keyTo, qsizetype valueFrom);
    int SectionId(const QString& section);

    // The key index works on hashes computed from the lines' own bytes, so that parsing a
    // file builds no string per line; a key is built only to tell apart equal hashes.
    std::uint32_t LineHash(const Line& line) const;
    bool LineHasKey(const Line& line, QStringView key) const;
    QString LineKey(const Line& line) const;
    qsizetype FindSlot(QStringView key) const;  // the slot of key, or -1
    qsizetype FindLine(QStringView key) const;  // the line of key, or -1
    void Insert(std::uint32_t hash, qsizetype line);

    QByteArray source_;
    bool bom_ = false;
    std::vector<Line> lines_;
    std::vector<QByteArray> written_;
    std::unordered_map<qsizetype, std::vector<qsizetype>> after_;  // anchor -> added lines
    std::vector<Slot> slots_;                                      // size a power of two
    qsizetype slotsUsed_ = 0;                                      // removed ones included
    // Keys are mostly asked for in the order of the file: the line after the last one found
    // is tried before the index.
    mutable qsizetype nextGuess_ = 0;
    std::vector<QString> sections_;            // decoded names
    std::vector<std::uint64_t> sectionSeeds_;  // hash of "section/" ("" for top level)
    std::vector<qsizetype> anchors_;           // per section: the line new keys follow, or -1
    QHash<QString, int> sectionIds_;
    std::vector<std::pair<QString, qsizetype>> shadowed_;  // earlier lines of repeated keys
};

}  // namespace rt
