// Fuzz target: group address text (model/GroupAddressText.h).
//
// The first input byte chooses how the rest is read as text (Latin-1 or raw UTF-16); bytes
// 1 to 4 also give a 32-bit value. Invariants: any text parses without a crash and to what
// an independent reading of the rule gives (separators \ , ; : as "/", one to three numeric
// parts weighted 1, 2048+1 or 2048+256+1, summed in doubles, rounded half to even, 0 for
// anything else or outside 32 bits); FormatGroupAddress writes main/middle/sub with parts of
// one sign, |middle| < 8 and |sub| < 256 that add up to the value, and parses back to it;
// Parse(Format(Parse(text))) == Parse(text).
#include <QList>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "model/GroupAddressText.h"

namespace {

std::int32_t ReferenceParse(std::u16string text) {
    if (text.empty())
        return 0;
    for (char16_t& c : text) {
        if (c == u'\\' || c == u',' || c == u';' || c == u':')
            c = u'/';
    }
    std::vector<double> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find(u'/', start);
        const auto part = ReferenceNumeric(std::u16string_view(text).substr(
            start, slash == std::u16string::npos ? std::u16string::npos : slash - start));
        if (!part)
            return 0;
        parts.push_back(*part);
        if (slash == std::u16string::npos)
            break;
        if (parts.size() == 3)
            return 0;  // a fourth part follows
        start = slash + 1;
    }
    double total = 0;
    if (parts.size() == 1)
        total = parts[0];
    else if (parts.size() == 2)
        total = parts[0] * 2048 + parts[1];
    else
        total = (parts[0] * 2048 + parts[1] * 256) + parts[2];
    return ReferenceInt32(total).value_or(0);
}

void CheckFormat(std::int32_t value) {
    const QString text = FormatGroupAddress(value);
    const QList<QStringView> parts = QStringView(text).split(u'/');
    FUZZ_CHECK(parts.size() == 3);
    std::int64_t n[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        n[i] = parts[i].toLongLong(&ok);
        FUZZ_CHECK(ok);
        // Plain decimal: no plus sign, no leading zeros, no blanks.
        FUZZ_CHECK(QString::number(n[i]) == parts[i]);
    }
    FUZZ_CHECK(n[0] * 2048 + n[1] * 256 + n[2] == value);
    FUZZ_CHECK(n[1] > -8 && n[1] < 8 && n[2] > -256 && n[2] < 256);
    FUZZ_CHECK((n[0] >= 0 && n[1] >= 0 && n[2] >= 0) || (n[0] <= 0 && n[1] <= 0 && n[2] <= 0));
    FUZZ_CHECK(ParseGroupAddress(text) == value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnsureCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    if (size >= 5) {
        std::int32_t value = 0;
        std::memcpy(&value, data + 1, sizeof value);
        CheckFormat(value);
    }
    const std::u16string text = TextFromBytes(data + 1, size - 1, data[0] & 1);
    const std::int32_t parsed =
        ParseGroupAddress(QStringView(text.data(), static_cast<qsizetype>(text.size())));
    FUZZ_CHECK(parsed == ReferenceParse(text));
    CheckFormat(parsed);
    FUZZ_CHECK(ParseGroupAddress(FormatGroupAddress(parsed)) == parsed);
    return 0;
}
