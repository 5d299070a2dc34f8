// The pieces of varnell-config's import on their own, as tables of cases: datapoint types,
// the address column, the CSV reader, the decoding of the file's bytes, the port text.
#include <QStringDecoder>
#include <QStringEncoder>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "model/DeviceType.h"
#include "tools/config/ConfigCommandLine.h"
#include "tools/config/CsvReader.h"
#include "tools/config/DatapointKind.h"
#include "tools/config/DeviceCsv.h"
#include "tools/config/ExportAddress.h"
#include "tools/config/GroupAddressExport.h"
#include "tools/config/ImportText.h"
#include "tools/config/TextTable.h"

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
        // A bare number names no type.
        {"7", Kind::Unusable, 0},
        {"-3", Kind::Unusable, 0},
        {"0", Kind::Unusable, 0},
        {"1", Kind::Unusable, 0},
        {"99999999999", Kind::Unusable, 0},
        // The state of a switch is still a switch type; the planner leaves it out.
        {"DPST-1-11", Kind::Device, typeSwitch},
        {"1.011", Kind::Device, typeSwitch},
    };
    for (const auto& c : cases) {
        const DatapointKind k = ClassifyDatapointType(QString::fromUtf8(c.text));
        EXPECT_EQ(k.kind, c.kind) << c.text;
        EXPECT_EQ(k.state, QByteArray(c.text).contains("11")) << c.text;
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
        {"31/2047", A::Address, 65535},
        {"65535", A::Address, 65535},
        {"0/0/1", A::Address, 1},
        {"1\\2\\3", A::Address, 2563},
        {"00031/00007/00255", A::Address, 65535},
        {"1/ 2/3", A::Address, 2563},
        // Outside the KNX ranges: no longer carried into the next group.
        {"0/0/0", A::OutOfRange, 0},
        {"0/0", A::OutOfRange, 0},
        {"0", A::OutOfRange, 0},
        {"1/0/300", A::OutOfRange, 0},
        {"1/8/0", A::OutOfRange, 0},
        {"32/0/0", A::OutOfRange, 0},
        {"32/0", A::OutOfRange, 0},
        {"1/2048", A::OutOfRange, 0},
        {"65536", A::OutOfRange, 0},
        // Only plain digits.
        {"-1/2/3", A::Invalid, 0},
        {"1.5/0/0", A::Invalid, 0},
        {"1e1/0/0", A::Invalid, 0},
        {"123456", A::Invalid, 0},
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
        // Near the plain main/middle/sub form, but not it.
        {"000001/0/0", A::Invalid, 0},
        {"1/0/000001", A::Invalid, 0},
        {"1//3", A::Invalid, 0},
        {"1/2/3/", A::Invalid, 0},
        {"1/2/3x", A::Invalid, 0},
        {"1/2/", A::Invalid, 0},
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

// Checking alone (no take, no field built) finds what reading finds, on the same line.
TEST(CsvReading, CheckingAloneAnswersAsReading) {
    const struct {
        const char16_t* text;
        bool ok;
        int line;
    } cases[] = {
        {u"a;\"b\"\"c\";\"two\nlines\"\r\n\r\n;x\r\"y\"", true, 0},
        {u"a;b\n\"x\n\ny;z\n", false, 2},            // not closed
        {u"a;b\r\nc;d\r\"x\"y;z\n", false, 3},       // text after the closing quote
        {u"a;\"b\r\nc\" ;\"\"\"\"x;z\n", false, 2},  // after a doubled quote, on line 2
        {u"\"\"\n\"\"\"", false, 2},
        {u"  \"a\"\t;\t\"b\"", true, 0},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        for (const QChar separator : {QChar(u';'), QChar(u',')}) {
            std::vector<CsvRecord> records;
            CsvProblem read;
            CsvProblem checked;
            const bool readOk = ReadCsv(text, separator, &records, &read);
            EXPECT_EQ(ReadCsvRecords(text, separator, {}, &checked), readOk) << text.toStdString();
            EXPECT_EQ(checked.line, read.line) << text.toStdString();
            EXPECT_EQ(checked.reason, read.reason) << text.toStdString();
            if (separator == u';') {
                EXPECT_EQ(readOk, c.ok) << text.toStdString();
                EXPECT_EQ(read.line, c.line) << text.toStdString();
            }
        }
    }
    CsvProblem problem;
    EXPECT_FALSE(ReadCsvRecords(QStringLiteral("a;b\n") + QString(5000, u';'), u';', {}, &problem));
    EXPECT_EQ(problem.line, 2);
    // Many fields of one record rewritten for their doubled quotes each keep their own text.
    const std::vector<CsvRecord> quoted = Read(
        QString::fromUtf16(u"\"a\"\"1\";\"b\"\"2\";c;\"d\"\"3\";\"\"\"\";\"e\"\"4\";\"f\"\"5\"\n"),
        u';');
    ASSERT_EQ(quoted.size(), 1u);
    EXPECT_EQ(quoted.front().fields,
              (QStringList{"a\"1", "b\"2", "c", "d\"3", "\"", "e\"4", "f\"5"}));
}

// A file with several faults names the same one however it is read: a quoting fault anywhere
// first, then the columns, then the first refused row.
TEST(CsvExports, AQuotingFaultAnywhereIsNamedBeforeAnEarlierRow) {
    const struct {
        std::u16string text;
        int line;
        const char* reason;
    } cases[] = {
        {u"Name;Address\nA;9/9/9/9\nB;1/1/1\n\"C;1/1/2\n", 4, "not closed"},
        {u"Name;Address\nA;x\n\"B\"b;1/1/1\n", 3, "text follows the closing quote"},
        {u"Name;Address;DMX channel\nA;1/1/1;0\nB;1/1/2;2", 2, "DMX channel \"0\""},
        {u"Name;Address;DMX channel\nA;1/1/1;0\nB;1/1/2;2;\n" + std::u16string(1000, u';'), 4,
         "more than 1000 fields"},
        {u"Name;Address\nA;1/1/1\nB;32/0/0\nC;x\n", 3, "outside the KNX group addresses"},
        // Columns by position (no names the reader knows), then the rows.
        {u"Nom;Adresse\nA;1/1/1\nB;1/1/1/1\n\"C", 4, "not closed"},
        {u"Nom;Adresse\nA;1/1/1\nB;1/1/1/1\n", 0, "no \"Address\" and name columns"},
        {u"Nom;Adresse\nA;1/1/1\nB;31/8/0\n", 3, "outside the KNX group addresses"},
        {u"Nom;Adresse\nA;1/1/1\n\"B\"\"\";1/1/2\n", 0, ""},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromStdU16String(c.text);
        GroupAddressExport out;
        ExportProblem problem;
        const bool ok = ReadCsvExport(text, &out, &problem);
        EXPECT_EQ(ok, c.line == 0 && *c.reason == 0) << text.toStdString();
        if (!ok) {
            EXPECT_EQ(problem.line, c.line == 0 ? 1 : c.line) << text.toStdString();
            EXPECT_TRUE(problem.reason.contains(QString::fromUtf8(c.reason)))
                << text.toStdString() << ": " << problem.reason.toStdString();
        }
    }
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
    // A surrogate encoded in UTF-8 is no character: with the mark the file is refused, without
    // it the line is read in the Western code page.
    EXPECT_FALSE(DecodeImportText(QByteArray("\xEF\xBB\xBF"
                                             "a\xED\xA0\x80"))
                     .error.isEmpty());
    const ImportText surrogate = DecodeImportText(QByteArray("a\xED\xA0\x80"));
    EXPECT_TRUE(surrogate.error.isEmpty());
    EXPECT_TRUE(surrogate.text.isValidUtf16());
    EXPECT_FALSE(surrogate.encoding.startsWith(u"UTF-8")) << surrogate.encoding.toStdString();
}

TEST(ImportDecoding, Utf16WithoutAMarkIsToldByItsNulBytes) {
    const QString text = QStringLiteral("\"Group name\";\"Address\"\r\n\"Küche\";\"1/2/3\"\r\n");
    QStringEncoder little(QStringConverter::Utf16LE);
    QStringEncoder big(QStringConverter::Utf16BE);
    const ImportText l = DecodeImportText(little.encode(text));
    EXPECT_TRUE(l.error.isEmpty()) << l.error.toStdString();
    EXPECT_EQ(l.text, text);
    EXPECT_EQ(l.encoding, "UTF-16 little-endian without byte-order mark");
    const ImportText b = DecodeImportText(big.encode(text));
    EXPECT_EQ(b.text, text);
    EXPECT_EQ(b.encoding, "UTF-16 big-endian without byte-order mark");
    // NUL bytes that are no UTF-16: no text file.
    const ImportText binary = DecodeImportText(QByteArray("\x01\x02\0\0\0\0\x7F\xFF\xFE", 9));
    EXPECT_FALSE(binary.error.isEmpty());
}

TEST(ImportDecoding, ANulCharacterIsNoTextInAnyEncoding) {
    // Decoded from a marked UTF-8 or UTF-16 file, a NUL would end up in a device name that our
    // own export then writes and cannot read back.
    QStringEncoder little(QStringConverter::Utf16LE);
    const QString withNul =
        QStringLiteral("Name,Group address\n\"Fl") + QChar(u'\0') + QStringLiteral("ur\",1/2/3\n");
    const QByteArray cases[] = {
        QByteArray("\xEF\xBB\xBF") + withNul.toUtf8(),
        QByteArray("\xFF\xFE") + QByteArray(little.encode(withNul)),
    };
    for (const QByteArray& bytes : cases) {
        const ImportText t = DecodeImportText(bytes);
        EXPECT_TRUE(t.text.isEmpty());
        EXPECT_EQ(t.error, "line 2 holds a NUL character: not a text file");
    }
}

TEST(ImportDecoding, AStrayWesternByteInUtf8SpoilsOnlyItsLine) {
    // Line 3 was saved by another editor in Windows-1252 (0xFC is ü there); the others are
    // UTF-8 (C3 BC is ü).
    const QByteArray bytes =
        "Group name;Address\n"
        "K\xC3\xBC"
        "che;1/1/1\n"
        "Fl\xFC"
        "r;1/1/2\n"
        "Gro\xC3\x9F;1/1/3\n";
    const ImportText t = DecodeImportText(bytes);
    EXPECT_TRUE(t.error.isEmpty());
    EXPECT_EQ(t.text.toStdString(), "Group name;Address\nKüche;1/1/1\nFlür;1/1/2\nGroß;1/1/3\n");
    EXPECT_TRUE(t.encoding.contains("UTF-8")) << t.encoding.toStdString();
    EXPECT_TRUE(t.encoding.contains("1 line in Windows-1252 (from line 3)"))
        << t.encoding.toStdString();
    // Without any UTF-8 character the whole file is the code page, as before.
    EXPECT_EQ(DecodeImportText("Fl\xFCr;1/1/2\n").encoding, "Windows-1252");
}

TEST(XmlExports, ADocumentTypeIsRefusedBeforeAnyEntityIsExpanded) {
    // A few kilobytes that would expand to gigabytes.
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE GroupAddress-Export [\n"
        "<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n");
    for (int i = 1; i < 10; ++i)
        xml += QStringLiteral("<!ENTITY %1 \"%2\">\n")
                   .arg(QChar(u'a' + i))
                   .arg(QStringLiteral("&%1;").arg(QChar(u'a' + i - 1)).repeated(10));
    xml += QStringLiteral(
        "]>\n<GroupAddress-Export><GroupAddress Name=\"&j;\" "
        "Address=\"1/2/3\"/></GroupAddress-Export>\n");
    GroupAddressExport out;
    ExportProblem problem;
    EXPECT_FALSE(ReadXmlExport(xml, &out, &problem));
    EXPECT_EQ(problem.line, 13);
    EXPECT_TRUE(problem.reason.contains("document type")) << problem.reason.toStdString();
    EXPECT_TRUE(out.rows.empty());
}

TEST(XmlExports, ANameLongerThanTheCapIsRefusedWithItsLine) {
    const QString xml = QStringLiteral(
                            "<GroupAddress-Export>\n<GroupAddress Name=\"%1\" "
                            "Address=\"1/2/3\"/>\n</GroupAddress-Export>")
                            .arg(QString(kMaxNameChars + 1, u'x'));
    GroupAddressExport out;
    ExportProblem problem;
    EXPECT_FALSE(ReadXmlExport(xml, &out, &problem));
    EXPECT_EQ(problem.line, 2);
    EXPECT_TRUE(problem.reason.contains("at most 1024")) << problem.reason.toStdString();
    const QString fits =
        QString(xml).replace(QString(kMaxNameChars + 1, u'x'), QString(kMaxNameChars, u'x'));
    EXPECT_TRUE(ReadXmlExport(fits, &out, &problem));
}

TEST(CsvReading, ARecordOfMoreFieldsThanAnyExportHoldsIsRefused) {
    std::vector<CsvRecord> records;
    CsvProblem problem;
    EXPECT_FALSE(ReadCsv(QStringLiteral("a;b\n") + QString(5000, u';'), u';', &records, &problem));
    EXPECT_EQ(problem.line, 2);
    EXPECT_TRUE(ReadCsv(QStringLiteral("a;b\n") + QString(kMaxCsvFields - 1, u';'), u';', &records,
                        &problem));
}

TEST(DeviceCsvNames, WhatASpreadsheetWouldRunIsNeutralisedAndComesBackExactly) {
    const struct {
        const char* name;
        const char* written;
    } cases[] = {
        {"=SUM(A1)", "'=SUM(A1)"}, {"+1", "'+1"},       {"-dash", "'-dash"},
        {"@user", "'@user"},       {"\tTab", "'\tTab"}, {"\rCR", "'\rCR"},
        {"'quoted", "''quoted"},   {"''", "'''"},       {"'", "''"},
        {"plain", "plain"},        {"a=b", "a=b"},      {"", ""},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(NeutraliseName(name), QString::fromUtf8(c.written)) << c.name;
        EXPECT_EQ(RestoreExportedName(NeutraliseName(name)), name) << c.name;
    }
    // A name someone wrote with a leading apostrophe of their own stays as it is.
    EXPECT_EQ(RestoreExportedName(QStringLiteral("'abc")), "'abc");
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

TEST(TextTables, ColumnsPaddedToTheWidestCellWithoutTrailingBlanks) {
    TextTable table({"A", "Bee", "C"});
    table.AddRow({u"long cell", u"x", u"end"});
    table.AddRow({u"1"});                                // the missing cells are empty
    table.AddRow({u"", u"", u"", u"past the columns"});  // not shown
    table.AddRow(QStringList{"a ", "b", ""});            // blanks at the end go
    EXPECT_EQ(table.Lines(), (QStringList{"  A          Bee  C", "  long cell  x    end", "  1", "",
                                          "  a          b"}));
    EXPECT_EQ(table.Lines(0).front(), "A          Bee  C");
    EXPECT_FALSE(table.Empty());
    EXPECT_TRUE(TextTable({"A"}).Empty());
}

TEST(TextTables, NumberCellsReadAsQStringNumber) {
    for (const qint64 n :
         {qint64{0}, qint64{7}, qint64{-1}, qint64{1024}, qint64{65535},
          std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()}) {
        EXPECT_EQ(QStringView(NumberCell(n)), QString::number(n)) << n;
    }
}

}  // namespace
}  // namespace config
