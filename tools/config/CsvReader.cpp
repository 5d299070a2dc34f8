#include "tools/config/CsvReader.h"

namespace config {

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
        } else if (c == u'\n' || c == u'\r') {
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
        [records](CsvRecord& record) {
            records->push_back(std::move(record));
            return true;
        },
        problem);
}

bool ReadCsvRecords(QStringView text, QChar separatorChar,
                    const std::function<bool(CsvRecord& record)>& take, CsvProblem* problem) {
    // Pointers rather than indexes: this loop reads every character of the file (twice).
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    const char16_t separator = separatorChar.unicode();
    const bool build = static_cast<bool>(take);
    const auto isBlank = [separator](char16_t c) {
        return (c == u' ' || c == u'\t') && c != separator;
    };
    const auto isLineEnd = [](char16_t c) { return c == u'\n' || c == u'\r'; };
    int line = 1;
    // One record for the whole text: its list keeps its room from record to record.
    CsvRecord record;
    while (p < end) {
        record.line = line;
        record.fields.clear();
        qsizetype fields = 0;
        bool empty = true;  // one field, and that empty: an empty line
        bool endOfRecord = false;
        while (!endOfRecord) {
            // Blanks before an opening quote belong to no field (`"a", "b"`).
            const char16_t* start = p;
            while (start < end && isBlank(*start))
                ++start;
            QString field;
            qsizetype length = 0;
            if (start < end && *start == u'"') {
                const int openedOn = line;
                p = start + 1;
                bool closed = false;
                // Runs between quotes are taken whole.
                while (p < end) {
                    const char16_t* const run = p;
                    for (;;) {
                        // Quotes and line ends sort below every letter, digit and sign but "!".
                        while (p<end&& * p> u'"')
                            ++p;
                        if (p == end || *p == u'"')
                            break;
                        if (*p == u'\n' || (*p == u'\r' && !(p + 1 < end && p[1] == u'\n')))
                            ++line;
                        ++p;
                    }
                    const bool doubled = p + 1 < end && p[1] == u'"';
                    // A doubled quote keeps one of its two.
                    const qsizetype taken = p - run + (doubled ? 1 : 0);
                    if (build && taken > 0 && field.isNull())
                        field = QString(reinterpret_cast<const QChar*>(run), taken);
                    else if (build && taken > 0)
                        field.append(reinterpret_cast<const QChar*>(run), taken);
                    length += taken;
                    if (p == end)
                        break;
                    if (doubled) {
                        p += 2;
                        continue;
                    }
                    ++p;
                    closed = true;
                    break;
                }
                if (!closed) {
                    *problem = {openedOn, QStringLiteral("a quoted field is not closed")};
                    return false;
                }
                while (p < end && isBlank(*p))
                    ++p;
                if (p < end && *p != separator && !isLineEnd(*p)) {
                    *problem = {line, QStringLiteral("text follows the closing quote of field %1")
                                          .arg(fields + 1)};
                    return false;
                }
            } else {
                const char16_t* const from = p;
                while (p < end && *p != separator && !isLineEnd(*p))
                    ++p;
                length = p - from;
                if (build && length > 0)
                    field = QString(reinterpret_cast<const QChar*>(from), length);
            }
            if (fields == kMaxCsvFields) {
                *problem = {record.line, QStringLiteral("more than %1 fields in one record: not a "
                                                        "table of group addresses")
                                             .arg(kMaxCsvFields)};
                return false;
            }
            empty = fields == 0 && length == 0;
            ++fields;
            if (build)
                record.fields.append(std::move(field));
            if (p < end && *p == separator) {
                ++p;
                continue;
            }
            endOfRecord = true;
            if (p < end) {
                p += *p == u'\r' && p + 1 < end && p[1] == u'\n' ? 2 : 1;
                ++line;
            }
        }
        if (!empty && build && !take(record))
            return false;
    }
    return true;
}

}  // namespace config
