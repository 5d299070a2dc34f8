// Printed texts and numbers: the escapes match the script's, so a printed string reads back
// as the same text.
#include <gtest/gtest.h>

#include <QString>
#include <limits>
#include <string>

#include "tools/host/OutputQuoting.h"
#include "tools/host/ScriptLexer.h"

namespace {

struct QuoteCase {
    const char* name;
    std::u16string text;
    std::string quoted;
};

class QuotesText : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotesText, WithTheScriptEscapes) {
    EXPECT_EQ(host::QuoteText(GetParam().text), GetParam().quoted);
}

TEST_P(QuotesText, AndTheQuotedFormReadsBack) {
    const host::LexResult r =
        host::SplitWords(QString::fromStdString(GetParam().quoted).toStdU16String());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.words.size(), 1u);
    EXPECT_EQ(r.words[0], GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotesText,
    ::testing::Values(QuoteCase{"Plain", u"Varnell Plugin", "\"Varnell Plugin\""},
                      QuoteCase{"Empty", u"", "\"\""},
                      QuoteCase{"BackslashAndQuote", u"a\\b\"c", "\"a\\\\b\\\"c\""},
                      QuoteCase{"CrLf", u"Could not connect!\r\nPlease check.",
                                "\"Could not connect!\\r\\nPlease check.\""},
                      QuoteCase{"NulAndTab", std::u16string(u"a\0b\tc", 5), "\"a\\0b\\tc\""},
                      QuoteCase{"OtherControlsInHex", u"\x01\x1f\x7f", "\"\\x01\\x1F\\x7F\""},
                      QuoteCase{"NonAsciiAsUtf8", u"K\u00fcche \u20ac",
                                "\"K\xc3\xbc"
                                "che \xe2\x82\xac\""},
                      QuoteCase{"SurrogatePair", u"\U0001F4A1", "\"\xf0\x9f\x92\xa1\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EscapeText, HasNoQuotesAround) {
    EXPECT_EQ(host::EscapeText(u"Type \"x\"\r\n"), "Type \\\"x\\\"\\r\\n");
}

struct DoubleCase {
    const char* name;
    double value;
    std::string text;
};

class FormatsDouble : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(FormatsDouble, ShortestRoundTrip) {
    EXPECT_EQ(host::FormatDouble(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatsDouble,
    ::testing::Values(DoubleCase{"Zero", 0.0, "0"}, DoubleCase{"Whole", 255.0, "255"},
                      DoubleCase{"Half", 25.5, "25.5"},
                      DoubleCase{"DimmerFifty", (255.0 / 100.0) * 50, "127.49999999999999"},
                      DoubleCase{"DimmerHundred", (255.0 / 100.0) * 100, "254.99999999999997"},
                      DoubleCase{"Negative", -3.25, "-3.25"},
                      DoubleCase{"Tiny", std::numeric_limits<double>::denorm_min(), "5e-324"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
