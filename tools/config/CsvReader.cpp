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
        [records](const CsvFields& record) {
            CsvRecord& kept = records->emplace_back();
            kept.line = record.line;
            for (const QStringView field : record.fields)
                kept.fields.append(field.toString());
            return true;
        },
        problem);
}

bool ReadCsvRecords(QStringView text, QChar separatorChar,
                    const std::function<bool(const CsvFields& record)>& take, CsvProblem* problem) {
    // Pointers rather than indexes: this loop reads every character of the file.
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    const char16_t separator = separatorChar.unicode();
    const auto isBlank = [separator](char16_t c) {
        return (c == u' ' || c == u'\t') && c != separator;
    };
    const auto isLineEnd = [](char16_t c) { return c == u'\n' || c == u'\r'; };
    int line = 1;
    // One record for the whole text: its lists keep their room from record to record.
    CsvFields record;
    while (p < end) {
        record.line = line;
        record.fields.clear();
        record.unescaped.clear();
        bool endOfRecord = false;
        while (!endOfRecord) {
            // Blanks before an opening quote belong to no field (`"a", "b"`).
            const char16_t* start = p;
            while (start < end && isBlank(*start))
                ++start;
            QStringView field;
            if (start < end && *start == u'"') {
                const int openedOn = line;
                const char16_t* const first = start + 1;
                p = first;
                QString* unescaped = nullptr;  // from the first doubled quote on
                bool closed = false;
                // Runs between quotes are taken whole.
                while (p < end) {
                    const char16_t* const run = p;
                    for (;;) {
                        // Quotes and line ends sort below every letter, digit and sign but "!".
                        while (p < end && u'"' < *p)
                            ++p;
                        if (p == end || *p == u'"')
                            break;
                        if (*p == u'\n' || (*p == u'\r' && !(p + 1 < end && p[1] == u'\n')))
                            ++line;
                        ++p;
                    }
                    const bool doubled = p + 1 < end && p[1] == u'"';
                    if (doubled && !unescaped)
                        unescaped = &record.unescaped.emplace_back();
                    if (unescaped)  // a doubled quote keeps one of its two
                        unescaped->append(reinterpret_cast<const QChar*>(run),
                                          p - run + (doubled ? 1 : 0));
                    if (p == end)
                        break;
                    if (doubled) {
                        p += 2;
                        continue;
                    }
                    field = unescaped ? QStringView(*unescaped) : QStringView(first, p - first);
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
                                          .arg(record.fields.size() + 1)};
                    return false;
                }
            } else {
                const char16_t* const from = p;
                while (p < end && *p != separator && !isLineEnd(*p))
                    ++p;
                field = QStringView(from, p - from);
            }
            if (static_cast<qsizetype>(record.fields.size()) == kMaxCsvFields) {
                *problem = {record.line, QStringLiteral("more than %1 fields in one record: not a "
                                                        "table of group addresses")
                                             .arg(kMaxCsvFields)};
                return false;
            }
            record.fields.push_back(field);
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
        const bool empty = record.fields.size() == 1 && record.fields.front().isEmpty();
        if (!empty && take && !take(record))
            return false;
    }
    return true;
}

}  // namespace config
