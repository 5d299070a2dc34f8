#include "tools/config/CsvReader.h"

namespace config {

namespace {

bool IsLineEnd(QChar c) {
    return c == u'\n' || c == u'\r';
}

// Steps over one line end at i (CR LF counts as one) and answers the position after it.
qsizetype SkipLineEnd(QStringView text, qsizetype i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
        return i + 2;
    return i + 1;
}

}  // namespace

QChar GuessCsvSeparator(QStringView text) {
    int tabs = 0;
    int semicolons = 0;
    int commas = 0;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == u'"') {
            quoted = !quoted;  // a doubled quote toggles twice
        } else if (quoted) {
            continue;
        } else if (IsLineEnd(c)) {
            break;
        } else if (c == u'\t') {
            ++tabs;
        } else if (c == u';') {
            ++semicolons;
        } else if (c == u',') {
            ++commas;
        }
    }
    if (tabs > 0 && tabs >= semicolons && tabs >= commas)
        return u'\t';
    if (semicolons > 0 && semicolons >= commas)
        return u';';
    return u',';
}

bool ReadCsv(QStringView text, QChar separator, std::vector<CsvRecord>* records,
             CsvProblem* problem) {
    records->clear();
    return ReadCsvRecords(
        text, separator,
        [records](CsvRecord&& record) {
            records->push_back(std::move(record));
            return true;
        },
        problem);
}

bool ReadCsvRecords(QStringView text, QChar separator,
                    const std::function<bool(CsvRecord&& record)>& take, CsvProblem* problem) {
    const qsizetype n = text.size();
    const auto isBlank = [separator](QChar c) {
        return (c == u' ' || c == u'\t') && c != separator;
    };
    qsizetype i = 0;
    int line = 1;
    while (i < n) {
        CsvRecord record;
        record.line = line;
        bool endOfRecord = false;
        while (!endOfRecord) {
            // Blanks before an opening quote belong to no field (`"a", "b"`).
            qsizetype start = i;
            while (start < n && isBlank(text[start]))
                ++start;
            QString field;
            if (start < n && text[start] == u'"') {
                const int openedOn = line;
                i = start + 1;
                bool closed = false;
                // Runs between quotes are taken whole.
                while (i < n) {
                    qsizetype run = i;
                    while (run < n && text[run] != u'"') {
                        const QChar c = text[run];
                        if (c == u'\n' || (c == u'\r' && !(run + 1 < n && text[run + 1] == u'\n')))
                            ++line;
                        ++run;
                    }
                    field += text.sliced(i, run - i);
                    i = run;
                    if (i == n)
                        break;
                    if (i + 1 < n && text[i + 1] == u'"') {  // a doubled quote
                        field += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (!closed) {
                    *problem = {openedOn, QStringLiteral("a quoted field is not closed")};
                    return false;
                }
                while (i < n && isBlank(text[i]))
                    ++i;
                if (i < n && text[i] != separator && !IsLineEnd(text[i])) {
                    *problem = {line, QStringLiteral("text follows the closing quote of field %1")
                                          .arg(record.fields.size() + 1)};
                    return false;
                }
            } else {
                const qsizetype from = i;
                while (i < n && text[i] != separator && !IsLineEnd(text[i]))
                    ++i;
                field = text.sliced(from, i - from).toString();
            }
            if (record.fields.size() == kMaxCsvFields) {
                *problem = {record.line, QStringLiteral("more than %1 fields in one record: not a "
                                                        "table of group addresses")
                                             .arg(kMaxCsvFields)};
                return false;
            }
            record.fields.append(std::move(field));
            if (i < n && text[i] == separator) {
                ++i;
                continue;
            }
            endOfRecord = true;
            if (i < n) {
                i = SkipLineEnd(text, i);
                ++line;
            }
        }
        const bool empty = record.fields.size() == 1 && record.fields.front().isEmpty();
        if (!empty && !take(std::move(record)))
            return false;
    }
    return true;
}

}  // namespace config
