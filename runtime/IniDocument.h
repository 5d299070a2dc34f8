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

    std::optional<QString> Value(const QString& key) const;
    // Rewrites the key's line in place (leaving it untouched when it already reads as value),
    // or adds the key after the last key of its section, or adds the section at the end.
    void Set(const QString& key, const QString& value);
    void Remove(const QString& key);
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
        bool own = false;
        bool removed = false;
        bool appended = false;  // written after its anchor (after_) rather than in place
    };

    QByteArrayView Text(const Line& line) const;
    QByteArrayView ValueText(const Line& line) const;
    qsizetype AddOwnLine(QByteArray text, qsizetype valueFrom, bool appended);
    void AddLine(const QString& section, QByteArray text, qsizetype valueFrom);

    QByteArray source_;
    bool bom_ = false;
    std::vector<Line> lines_;
    std::vector<QByteArray> written_;
    std::unordered_map<qsizetype, std::vector<qsizetype>> after_;  // anchor -> added lines
    QHash<QString, qsizetype> entries_;                            // key -> its (last) line
    QHash<QString, qsizetype> anchors_;                    // section -> the line new keys follow
    std::vector<std::pair<QString, qsizetype>> shadowed_;  // earlier lines of repeated keys
};

}  // namespace rt
