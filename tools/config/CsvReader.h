// Reading comma-, semicolon- or tab-separated text as the KNX project tool and spreadsheets
// write it (RFC 4180): every field quoted or not; a quoted field holds separators, line breaks
// and doubled quotes; records end at CR LF, LF or CR. Each record keeps the line it starts on,
// so that a message can name it.
//
// Ownership: pure functions; the records own their texts.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

namespace config {

struct CsvRecord {
    int line = 0;  // the line (counted from 1) the record starts on
    QStringList fields;
};

struct CsvProblem {
    int line = 0;
    QString reason;
};

// The separator of the text's first record: the one of tab, ";" and "," that occurs most
// often outside quotes (ties in that order); "," when none occurs.
QChar GuessCsvSeparator(QStringView text);

// Every record of text; empty lines are left out. False, with problem set, when a quoted field
// is not closed or text follows its closing quote.
bool ReadCsv(QStringView text, QChar separator, std::vector<CsvRecord>* records,
             CsvProblem* problem);

}  // namespace config
