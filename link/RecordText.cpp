#include "link/RecordText.h"

#include <QVarLengthArray>
#include <charconv>

#include "model/NumericText.h"

namespace {

// Where the first three bars stand; -1 where there are fewer.
struct Bars {
    qsizetype at[3] = {-1, -1, -1};
    int count = 0;
};

// Reads 1 to 9 plain digits from text[*i] on; false when there are none or more than 9.
bool ReadDigits(QStringView text, qsizetype* i, std::int32_t* value) {
    const qsizetype start = *i;
    std::int32_t n = 0;
    qsizetype k = start;
    for (; k < text.size(); ++k) {
        const char16_t c = text[k].unicode();
        if (c < u'0' || c > u'9')
            break;
        if (k - start == 9)
            return false;  // ten digits or more: left to the general reading
        n = n * 10 + (c - u'0');
    }
    if (k == start)
        return false;
    *i = k;
    *value = n;
    return true;
}

// Reads a field as an integer. Fields the server sends are short runs of plain digits: those
// are read here directly, giving what the numeric-text rule gives for them; every other form
// (blanks, a point, an exponent, ten digits or more) goes through the full rule.
IntegerText ReadInteger(QStringView field, std::int32_t* value) {
    qsizetype i = 0;
    const bool negative = !field.isEmpty() && field[0] == u'-';
    if (!field.isEmpty() && (negative || field[0] == u'+'))
        i = 1;
    std::int32_t n = 0;
    if (ReadDigits(field, &i, &n) && i == field.size()) {
        *value = negative ? -n : n;
        return IntegerText::Ok;
    }
    return ParseIntegerText(field, value);
}

IncomingRecord ParseClean(QStringView text, const Bars& bars) {
    // Only the first three fields matter; further bars are not looked at.
    const qsizetype* const bar = bars.at;
    // An empty text has no fields and one without "|" has one: neither is a record we use.
    if (bars.count == 0)
        return {};

    const QStringView first = text.first(bar[0]);
    if (first.size() == 2 && first[0] == u'9' && first[1] == u'9')
        return {IncomingRecord::Kind::PingReply};
    if (first.size() != 1 || (first[0] != u'1' && first[0] != u'2'))
        return {};
    if (bars.count < 2)
        return {};  // a report needs three fields

    const QStringView address = text.sliced(bar[0] + 1, bar[1] - bar[0] - 1);
    const qsizetype valueEnd = bars.count == 3 ? bar[2] : text.size();
    const QStringView value = text.sliced(bar[1] + 1, valueEnd - bar[1] - 1);
    IncomingRecord record{IncomingRecord::Kind::ValueReport};
    if (ReadInteger(address, &record.groupAddress) != IntegerText::Ok ||
        ReadInteger(value, &record.value) != IntegerText::Ok) {
        return {};
    }
    return record;
}

Bars FindBars(QStringView text) {
    Bars bars;
    for (qsizetype i = 0; i < text.size() && bars.count < 3; ++i) {
        if (text[i] == u'|')
            bars.at[bars.count++] = i;
    }
    return bars;
}

// The report as servers send it, "1|<digits>|<digits>" (or "2|..."), read in one pass. False
// for anything else, which the general reading below then handles; where this answers, the
// general reading would give the same record.
bool ReadPlainReport(QStringView text, std::int32_t* groupAddress, std::int32_t* value) {
    if (text.size() < 5 || (text[0] != u'1' && text[0] != u'2') || text[1] != u'|')
        return false;
    qsizetype i = 2;
    std::int32_t address = 0;
    if (!ReadDigits(text, &i, &address) || i >= text.size() || text[i] != u'|')
        return false;
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::int32_t magnitude = 0;
    if (!ReadDigits(text, &i, &magnitude))
        return false;
    if (i < text.size()) {
        // Further fields are not looked at, but a line break anywhere changes the reading.
        if (text[i] != u'|')
            return false;
        for (qsizetype k = i; k < text.size(); ++k) {
            if (text[k] == u'\r' || text[k] == u'\n')
                return false;
        }
    }
    *groupAddress = address;
    *value = negative ? -magnitude : magnitude;
    return true;
}

// Every record that is not a plain report. Kept apart so that the plain reading does not
// carry this one's stack frame (the room for a record without its line breaks).
[[gnu::noinline]] IncomingRecord ParseGeneral(QStringView text) {
    // One pass finds the bars and any line break; a record without line breaks is read in
    // place.
    Bars bars;
    qsizetype lineBreak = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > u'\r' && c != u'|')
            continue;
        if (c == u'|') {
            if (bars.count < 3)
                bars.at[bars.count++] = i;
        } else if (c == u'\r' || c == u'\n') {
            lineBreak = i;
            break;
        }
    }
    if (lineBreak < 0)
        return ParseClean(text, bars);

    // Line breaks may stand anywhere, even inside a field: read the text without them.
    QVarLengthArray<char16_t, 256> clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'\r' && c != u'\n')
            clean.push_back(c);
    }
    const QStringView cleaned(clean.data(), clean.size());
    return ParseClean(cleaned, FindBars(cleaned));
}

}  // namespace

IncomingRecord ParseRecord(QStringView text) {
    std::int32_t groupAddress = 0;
    std::int32_t value = 0;
    if (ReadPlainReport(text, &groupAddress, &value))
        return {IncomingRecord::Kind::ValueReport, groupAddress, value};
    return ParseGeneral(text);
}

std::size_t FormatSetValue(char (&out)[kMaxSetValueBytes], std::int32_t groupAddress,
                           std::int32_t value) {
    char* p = out;
    char* const end = out + kMaxSetValueBytes;
    *p++ = '1';
    *p++ = '|';
    p = std::to_chars(p, end, groupAddress).ptr;
    *p++ = '|';
    p = std::to_chars(p, end, value).ptr;
    *p++ = '\0';
    return static_cast<std::size_t>(p - out);
}
