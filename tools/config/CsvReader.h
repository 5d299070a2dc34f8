// Reading comma-, semicolon- or tab-separated text as the KNX project tool and spreadsheets
// write it (RFC 4180): every field quoted or not; a quoted field holds separators, line breaks
// and doubled quotes; records end at CR LF, LF or CR. Each record keeps the line it starts on,
// so that a message can name it.
//
// Ownership: pure functions. A CsvRecord owns its texts; a CsvFields looks into the text read
// (and owns only the fields it had to rewrite), so that reading a field costs no copy.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <vector>

namespace config {

struct CsvRecord {
    int line = 0;  // the line (counted from 1) the record starts on
    QStringList fields;
};

// One record as ReadCsvRecords hands it over. Valid while take runs: copy what is kept.
struct CsvFields {
    int line = 0;                     // the line (counted from 1) the record starts on
    std::vector<QStringView> fields;  // into the text, or into unescaped
    QStringList unescaped;            // the fields that held doubled quotes, with one of each
};

struct CsvProblem {
    int line = 0;
    QString reason;
};

// The separator of the text's first record: the one of tab, ";" and "," that occurs most
// often outside quotes (ties in that order); "," when none occurs.
QChar GuessCsvSeparator(QStringView text);

// A record holds at most this many fields; more is no table of group addresses (and would
// cost a string per separator).
inline constexpr qsizetype kMaxCsvFields = 1000;

// Hands every record of text to take, in order, one at a time (so that memory holds one
// record, not the file's); empty lines are left out. take answers false to stop the reading
// (then ReadCsvRecords answers false and leaves problem to take); an empty take only checks
// the text. False, with problem set, when a quoted field is not closed, text follows its
// closing quote, or a record holds more than kMaxCsvFields fields.
bool ReadCsvRecords(QStringView text, QChar separator,
                    const std::function<bool(const CsvFields& record)>& take, CsvProblem* problem);

// All records at once, for small texts.
bool ReadCsv(QStringView text, QChar separator, std::vector<CsvRecord>* records,
             CsvProblem* problem);

}  // namespace config
