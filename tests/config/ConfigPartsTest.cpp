// The pieces of varnell-config's import on their own, as tables of cases: datapoint types,
// the address column, the CSV reader, the decoding of the file's bytes, the port text.
#include <QStringDecoder>

#include <gtest/gtest.h>

#include "model/DeviceType.h"
#include "tools/config/ConfigCommandLine.h"
#include "tools/config/CsvReader.h"
#include "tools/config/DatapointKind.h"
#include "tools/config/ExportAddress.h"
#include "tools/config/ImportText.h"

namespace config {
namespace {

using Kind = DatapointKind::Kind;

TEST(DatapointTypes, DecideTheKindOfDevice) {
    const struct {
        const char* text;
        Kind kind;
        std::int32_t type;
    } cases[] = {
        {"DPST-5-1", Kind::Device, typeDimmer},
        {"dpst-5-1", Kind::Device, typeDimmer},
        {"DPT-5", Kind::Device, typeDimmer},
        {"5.001", Kind::Device, typeDimmer},
        {"DPST-1-1", Kind::Device, typeSwitch},
        {"DPST-1-8", Kind::Device, typeSwitch},
        {"DPT-1", Kind::Device, typeSwitch},
        {"1.001", Kind::Device, typeSwitch},
        // A list: the address's own type comes last.
        {"DPST-1-1,DPST-5-1", Kind::Device, typeDimmer},
        {"DPST-5-1, DPST-1-1 ", Kind::Device, typeSwitch},
        {"DPST-1-1,", Kind::Device, typeSwitch},
        {"DPST-5-3", Kind::Unusable, 0},
        {"DPST-5-4", Kind::Unusable, 0},
        {"DPST-9-1", Kind::Unusable, 0},
        {"DPT-14", Kind::Unusable, 0},
        {"DPST-1-1,DPST-9-1", Kind::Unusable, 0},
        {"switchy", Kind::Unusable, 0},
        {"", Kind::Untyped, 0},
        {"  ", Kind::Untyped, 0},
        {" , ", Kind::Untyped, 0},
        // What export writes.
        {"Dimmer", Kind::Device, typeDimmer},
        {"switch", Kind::Device, typeSwitch},
        {"7", Kind::Device, 7},
        {"-3", Kind::Device, -3},
        {"0", Kind::Device, typeDimmer},
        {"99999999999", Kind::Unusable, 0},
    };
    for (const auto& c : cases) {
        const DatapointKind k = ClassifyDatapointType(QString::fromUtf8(c.text));
        EXPECT_EQ(k.kind, c.kind) << c.text;
        if (c.kind == Kind::Device) {
            EXPECT_EQ(k.type, c.type) << c.text;
        }
        if (c.kind == Kind::Unusable) {
            EXPECT_FALSE(k.reason.isEmpty()) << c.text;
        }
    }
}

TEST(AddressColumn, ReadsAddressesRangesAndNothingElse) {
    using A = ExportAddress::Kind;
    const struct {
        const char* text;
        A kind;
        std::int32_t value;
    } cases[] = {
        {"1/2/3", A::Address, 2563},
        {" 1/2/3 ", A::Address, 2563},
        {"1/300", A::Address, 2348},
        {"2563", A::Address, 2563},
        {"31/7/255", A::Address, 65535},
        {"0/0/0", A::Address, 0},
        {"1\\2\\3", A::Address, 2563},
        {"1/-/-", A::Range, 0},
        {"1/2/-", A::Range, 0},
        {"1/-", A::Range, 0},
        {" 1 / - / - ", A::Range, 0},
        {"", A::Empty, 0},
        {"  ", A::Empty, 0},
        {"-", A::Invalid, 0},
        {"-/-/-", A::Invalid, 0},
        {"1/-/3", A::Invalid, 0},
        {"1.2.3", A::Invalid, 0},
        {"1/2/3/4", A::Invalid, 0},
        {"x", A::Invalid, 0},
        {"1/2/-/-", A::Invalid, 0},
    };
    for (const auto& c : cases) {
        const ExportAddress a = ReadExportAddress(QString::fromUtf8(c.text));
        EXPECT_EQ(a.kind, c.kind) << c.text;
        EXPECT_EQ(a.value, c.value) << c.text;
    }
}

std::vector<CsvRecord> Read(const QString& text, QChar separator, CsvProblem* problem = nullptr) {
    std::vector<CsvRecord> records;
    CsvProblem ignored;
    EXPECT_TRUE(ReadCsv(text, separator, &records, problem ? problem : &ignored))
        << text.toStdString();
    return records;
}

TEST(CsvReading, QuotesSeparatorsAndLineBreaksInsideFields) {
    const std::vector<CsvRecord> r = Read(
        "a,\"b,c\",\"say \"\"hi\"\"\"\r\n"
        "\"two\nlines\",\"CR LF\r\ninside\", \"spaced\" ,plain \"quote\r\n"
        "\r\n"
        "last,,\n",
        u',');
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].line, 1);
    EXPECT_EQ(r[0].fields, (QStringList{"a", "b,c", "say \"hi\""}));
    EXPECT_EQ(r[1].line, 2);
    EXPECT_EQ(r[1].fields,
              (QStringList{"two\nlines", "CR LF\r\ninside", "spaced", "plain \"quote"}));
    // The line breaks inside the quotes count (record 2 ends on line 4); the empty line 5 is
    // left out.
    EXPECT_EQ(r[2].line, 6);
    EXPECT_EQ(r[2].fields, (QStringList{"last", "", ""}));
}

TEST(CsvReading, CarriageReturnAloneEndsARecordAndTabsSeparate) {
    const std::vector<CsvRecord> r = Read("a\tb c\r\"x\ty\"\t\r", u'\t');
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].fields, (QStringList{"a", "b c"}));
    EXPECT_EQ(r[1].line, 2);
    EXPECT_EQ(r[1].fields, (QStringList{"x\ty", ""}));
}

TEST(CsvReading, MalformedQuotingNamesTheLine) {
    std::vector<CsvRecord> records;
    CsvProblem problem;
    EXPECT_FALSE(ReadCsv(u"a;b\n\"x\n\ny;z\n", u';', &records, &problem));
    EXPECT_EQ(problem.line, 2);
    EXPECT_TRUE(problem.reason.contains("not closed"));
    EXPECT_FALSE(ReadCsv(u"a;b\nc;d\n\"x\"y;z\n", u';', &records, &problem));
    EXPECT_EQ(problem.line, 3);
    EXPECT_TRUE(problem.reason.contains("field 1"));
}

TEST(CsvReading, TheSeparatorIsTheOneOfTheFirstLine) {
    EXPECT_EQ(GuessCsvSeparator(u"\"Group name\";\"Address\";\"Central\""), u';');
    EXPECT_EQ(GuessCsvSeparator(u"\"Main\"\t\"Middle\"\t\"Sub\"\t\"Address\""), u'\t');
    EXPECT_EQ(GuessCsvSeparator(u"Name,Group address,Type,DMX channel\na;b;c;d;e;f"), u',');
    // Separators inside quotes do not count.
    EXPECT_EQ(GuessCsvSeparator(u"\"a;b;c\",\"d\""), u',');
    EXPECT_EQ(GuessCsvSeparator(u"Address"), u',');
}

TEST(ImportDecoding, MarksUtf8AndTheWesternCodePage) {
    const struct {
        QByteArray bytes;
        const char* text;
        const char* encoding;
    } cases[] = {
        {"Stra\xC3\x9F"
         "e",
         "Straße", "UTF-8"},
        {"\xEF\xBB\xBF"
         "Stra\xC3\x9F"
         "e",
         "Straße", "UTF-8 with byte-order mark"},
        {QByteArray("\xFF\xFE"
                    "S\0\xDF\0",
                    6),
         "Sß", "UTF-16 little-endian"},
        {QByteArray("\xFE\xFF\0S\0\xDF", 6), "Sß", "UTF-16 big-endian"},
        {"Stra\xDF"
         "e \x80 \x96",
         "Straße € –", "Windows-1252"},
        {"", "", "UTF-8"},
    };
    for (const auto& c : cases) {
        const ImportText t = DecodeImportText(c.bytes);
        EXPECT_TRUE(t.error.isEmpty()) << c.encoding;
        EXPECT_EQ(t.text, QString::fromUtf8(c.text)) << c.encoding;
        EXPECT_TRUE(t.encoding.startsWith(QString::fromUtf8(c.encoding)))
            << t.encoding.toStdString();
    }
    EXPECT_FALSE(DecodeImportText(QByteArray("\xFF\xFE"
                                             "abc",
                                             5))
                     .error.isEmpty());
    EXPECT_FALSE(
        DecodeImportText(QByteArray("\xFF\xFE\x00\xD8", 4)).error.isEmpty());  // lone surrogate
    EXPECT_FALSE(DecodeImportText(QByteArray("\xEF\xBB\xBF\xFF", 4)).error.isEmpty());
}

TEST(PortText, TheDialogsNumberFormsWithinTheTcpRange) {
    const struct {
        const char* text;
        std::int32_t port;  // 0: refused
    } cases[] = {
        {"7003", 7003},   {" 70 03 ", 7003}, {"&H1B5B", 7003}, {"&o15533", 7003}, {"7003.5", 7004},
        {"7002.5", 7002}, {"7.003e3", 7003}, {"+7003", 7003},  {"1", 1},          {"65535", 65535},
        {"0", 0},         {"65536", 0},      {"-1", 0},        {"", 0},           {"abc", 0},
        {"7003abc", 0},   {"0.4", 0},        {"&H", 0},        {"1e99", 0},
    };
    for (const auto& c : cases) {
        std::int32_t port = 0;
        EXPECT_EQ(ParsePortText(QString::fromUtf8(c.text), &port), c.port != 0) << c.text;
        if (c.port != 0) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

}  // namespace
}  // namespace config
