#include "link/RecordText.h"

#include <QVarLengthArray>
#include <charconv>

#include "model/NumericText.h"

namespace {

IncomingRecord ParseClean(QStringView text) {
    // Only the first three fields matter; further bars are not looked at.
    qsizetype bar[3] = {-1, -1, -1};
    int bars = 0;
    for (qsizetype i = 0; i < text.size() && bars < 3; ++i) {
        if (text[i] == u'|')
            bar[bars++] = i;
    }
    // An empty text has no fields and one without "|" has one: neither is a record we use.
    if (bars == 0)
        return {};

    const QStringView first = text.first(bar[0]);
    if (first == u"99")
        return {IncomingRecord::Kind::PingReply};
    if (first != u"1" && first != u"2")
        return {};
    if (bars < 2)
        return {};  // a report needs three fields

    const QStringView address = text.sliced(bar[0] + 1, bar[1] - bar[0] - 1);
    const qsizetype valueEnd = bars == 3 ? bar[2] : text.size();
    const QStringView value = text.sliced(bar[1] + 1, valueEnd - bar[1] - 1);
    IncomingRecord record{IncomingRecord::Kind::ValueReport};
    if (ParseIntegerText(address, &record.groupAddress) != IntegerText::Ok ||
        ParseIntegerText(value, &record.value) != IntegerText::Ok) {
        return {};
    }
    return record;
}

}  // namespace

IncomingRecord ParseRecord(QStringView text) {
    qsizetype lineBreak = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            lineBreak = i;
            break;
        }
    }
    if (lineBreak < 0)
        return ParseClean(text);

    // Line breaks may stand anywhere, even inside a field: read the text without them.
    QVarLengthArray<char16_t, 256> clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'\r' && c != u'\n')
            clean.push_back(c);
    }
    return ParseClean(QStringView(clean.data(), clean.size()));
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
