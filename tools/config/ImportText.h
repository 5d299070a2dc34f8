// The text of a file to import, decoded the way the KNX project tool and spreadsheets write
// it: UTF-8 with or without a byte-order mark, UTF-16 (either byte order) with its mark, and
// otherwise, for a file that is not valid UTF-8, the single-byte Western code page
// (Windows-1252) the tool offers.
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
