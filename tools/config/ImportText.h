// The text of a file to import, decoded the way the KNX project tool and spreadsheets write
// it: UTF-8 with or without a byte-order mark, UTF-16 (either byte order) with its mark or
// without it (told by the NUL bytes beside ASCII characters), and otherwise, for a file that
// is not valid UTF-8, the single-byte Western code page (Windows-1252) the tool offers. A
// UTF-8 file with a few lines in that code page (a stray byte from another editor) is read
// line by line, each in the encoding it is valid in, and the report says which lines.
//
// Ownership: pure functions; no state.
#pragma once

#include <QByteArray>
#include <QString>

namespace config {

struct ImportText {
    QString text;      // without the byte-order mark
    QString encoding;  // for the report, e.g. "UTF-8 with byte-order mark"
    QString error;     // set when the bytes cannot be decoded (text is then empty)
};

ImportText DecodeImportText(const QByteArray& bytes);

}  // namespace config
