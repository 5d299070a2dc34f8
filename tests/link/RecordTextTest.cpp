// Reading one incoming record and writing set-value telegrams.
#include <gtest/gtest.h>

#include "link/RecordText.h"

namespace {

using Kind = IncomingRecord::Kind;

struct ParseCase {
    const char16_t* text;  // the record's text, its NUL already cut off
    Kind kind;
    std::int32_t groupAddress;
    std::int32_t value;
};

class ParseRecordTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRecordTest, Interprets) {
    const ParseCase& c = GetParam();
    const IncomingRecord r = ParseRecord(QStringView(c.text));
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == Kind::ValueReport) {
        EXPECT_EQ(r.groupAddress, c.groupAddress);
        EXPECT_EQ(r.value, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, ParseRecordTest,
    ::testing::Values(
        ParseCase{u"1|2563|50", Kind::ValueReport, 2563, 50},
        ParseCase{u"2|2563|50", Kind::ValueReport, 2563, 50},
        ParseCase{u"1|2563|50|extra|more", Kind::ValueReport, 2563, 50},
        ParseCase{u"1|2563|50\r\n", Kind::ValueReport, 2563, 50},
        ParseCase{u"1|25\r63|5\n0", Kind::ValueReport, 2563, 50},  // line breaks anywhere
        ParseCase{u"1| 2563 |50.5", Kind::ValueReport, 2563, 50},  // blanks, half to even
        ParseCase{u"1|2563.4|51.5", Kind::ValueReport, 2563, 52},
        ParseCase{u"1|007|-0.5", Kind::ValueReport, 7, 0},
        ParseCase{u"1|-2147483648|2147483647", Kind::ValueReport, -2147483648, 2147483647},
        ParseCase{u"99||", Kind::PingReply, 0, 0}, ParseCase{u"99|", Kind::PingReply, 0, 0},
        ParseCase{u"99|anything|more", Kind::PingReply, 0, 0},
        ParseCase{u"9\r9|\n", Kind::PingReply, 0, 0},
        ParseCase{u"99", Kind::Ignored, 0, 0},  // one field is no ping reply
        ParseCase{u"", Kind::Ignored, 0, 0}, ParseCase{u"\r\n", Kind::Ignored, 0, 0},
        ParseCase{u"1|2563", Kind::Ignored, 0, 0}, ParseCase{u"1|1/2/3|50", Kind::Ignored, 0, 0},
        ParseCase{u"1|2563|", Kind::Ignored, 0, 0}, ParseCase{u"1||50", Kind::Ignored, 0, 0},
        ParseCase{u"1|2563|abc", Kind::Ignored, 0, 0}, ParseCase{u"3|2563|50", Kind::Ignored, 0, 0},
        ParseCase{u"X|Y", Kind::Ignored, 0, 0},
        ParseCase{u" 1|2563|50", Kind::Ignored, 0, 0},  // first field compared as text
        ParseCase{u"01|2563|50", Kind::Ignored, 0, 0},
        ParseCase{u"1.0|2563|50", Kind::Ignored, 0, 0}, ParseCase{u" 99|", Kind::Ignored, 0, 0},
        // Numbers outside the 32-bit range: the report is dropped.
        ParseCase{u"1|2147483648|50", Kind::Ignored, 0, 0},
        ParseCase{u"1|2563|-2147483649", Kind::Ignored, 0, 0},
        ParseCase{u"1|2563|1e300", Kind::Ignored, 0, 0},
        ParseCase{u"1|2563|1e400", Kind::Ignored, 0, 0}));

struct FormatCase {
    std::int32_t groupAddress;
    std::int32_t value;
    const char* text;
};

class FormatSetValueTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatSetValueTest, WritesTextAndOneNul) {
    const FormatCase& c = GetParam();
    char buffer[kMaxSetValueBytes];
    const std::size_t n = FormatSetValue(buffer, c.groupAddress, c.value);
    const std::string expected = std::string(c.text) + '\0';
    EXPECT_EQ(std::string(buffer, n), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Telegrams, FormatSetValueTest,
    ::testing::Values(FormatCase{2563, 100, "1|2563|100"}, FormatCase{2564, 1, "1|2564|1"},
                      FormatCase{2563, 0, "1|2563|0"}, FormatCase{2563, -4, "1|2563|-4"},
                      FormatCase{-2147483647 - 1, -2147483647 - 1, "1|-2147483648|-2147483648"}));

TEST(FormatSetValueTest, DimmerTelegramBytes) {
    char buffer[kMaxSetValueBytes];
    const std::size_t n = FormatSetValue(buffer, 1 * 2048 + 2 * 256 + 3, 100);
    const unsigned char expected[] = {0x31, 0x7C, 0x32, 0x35, 0x36, 0x33,
                                      0x7C, 0x31, 0x30, 0x30, 0x00};
    ASSERT_EQ(n, sizeof expected);
    EXPECT_EQ(std::memcmp(buffer, expected, n), 0);
}

}  // namespace
