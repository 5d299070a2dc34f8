// The simulated server's text helpers: escaping for output and commands, strict integers
// and the group address forms.
#include <gtest/gtest.h>

#include <climits>

#include "tools/sim/SimText.h"

using namespace sim;

namespace {

struct EscapeCase {
    QByteArray bytes;
    QByteArray shown;
};

TEST(SimTextTest, EscapesControlBytesQuotesAndInvalidUtf8) {
    const EscapeCase cases[] = {
        {"1|2563|100", "1|2563|100"},
        {"a\r\n\tb", "a\\r\\n\\tb"},
        {"say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/"},
        {QByteArray("\x00\x01\x1f\x7f", 4), "\\x00\\x01\\x1F\\x7F"},
        {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},  // valid UTF-8 stays readable
        {"\xe2\x82\xac", "\xe2\x82\xac"},              // three-byte sequence
        {"\xff\xfe", "\\xFF\\xFE"},                    // never valid in UTF-8
        {"\xc3", "\\xC3"},                             // cut-off sequence
        {"\xc3(", "\\xC3("},                           // bad continuation
        {"\xc0\xaf", "\\xC0\\xAF"},                    // overlong form
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // surrogate
        {"\xc2\x85", "\\xC2\\x85"},                    // C1 control
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(EscapeBytes(c.bytes), c.shown) << c.shown.constData();
    }
}

TEST(SimTextTest, UnescapeReversesEscapeForEveryByte) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    QString error;
    const std::optional<QByteArray> back = UnescapeText(EscapeBytes(all), &error);
    ASSERT_TRUE(back.has_value()) << error.toStdString();
    EXPECT_EQ(*back, all);
}

TEST(SimTextTest, UnescapeRefusesMalformedEscapes) {
    for (const QByteArray& text : {QByteArray("abc\\"), QByteArray("\\q"), QByteArray("\\x4"),
                                   QByteArray("\\xg0"), QByteArray("\\x")}) {
        QString error;
        EXPECT_FALSE(UnescapeText(text, &error).has_value()) << text.constData();
        EXPECT_FALSE(error.isEmpty()) << text.constData();
    }
}

struct IntCase {
    QByteArray text;
    IntResult result;
    int32_t value;
};

TEST(SimTextTest, ParsesStrictIntegers) {
    const IntCase cases[] = {
        {"0", IntResult::kOk, 0},
        {"2563", IntResult::kOk, 2563},
        {"-4", IntResult::kOk, -4},
        {"007", IntResult::kOk, 7},
        {"2147483647", IntResult::kOk, INT32_MAX},
        {"-2147483648", IntResult::kOk, INT32_MIN},
        {"2147483648", IntResult::kOutOfRange, 0},
        {"-2147483649", IntResult::kOutOfRange, 0},
        {"99999999999999999999999999999999", IntResult::kOutOfRange, 0},
        {"", IntResult::kNotInteger, 0},
        {"-", IntResult::kNotInteger, 0},
        {"+5", IntResult::kNotInteger, 0},
        {" 5", IntResult::kNotInteger, 0},
        {"5 ", IntResult::kNotInteger, 0},
        {"5.0", IntResult::kNotInteger, 0},
        {"1e3", IntResult::kNotInteger, 0},
        {"0x10", IntResult::kNotInteger, 0},
        {"99999999999999999999x", IntResult::kNotInteger, 0},
    };
    for (const IntCase& c : cases) {
        int32_t value = 12345;
        EXPECT_EQ(ParseInt32(c.text, &value), c.result) << c.text.constData();
        if (c.result == IntResult::kOk) {
            EXPECT_EQ(value, c.value) << c.text.constData();
        }
    }
}

TEST(SimTextTest, FormatsGroupAddressesTruncatingTowardZero) {
    const std::pair<int32_t, QByteArray> cases[] = {
        {2563, "1/2/3"},   {65535, "31/7/255"},          {84524, "41/2/44"},
        {0, "0/0/0"},      {-1533, "0/-5/-253"},         {-1, "0/0/-1"},
        {-2048, "-1/0/0"}, {INT32_MAX, "1048575/7/255"}, {INT32_MIN, "-1048576/0/0"},
    };
    for (const auto& [ga, text] : cases)
        EXPECT_EQ(FormatGroupAddress(ga), text) << ga;
}

TEST(SimTextTest, ParsesGroupAddressArguments) {
    const std::pair<QByteArray, int32_t> good[] = {
        {"2563", 2563},
        {"1/2/3", 2563},
        {"0/-5/-253", -1533},
        {"31/7/255", 65535},
        {"-1", -1},
        {"1048575/7/255", INT32_MAX},
        {"-1048576/0/0", INT32_MIN},
    };
    for (const auto& [text, ga] : good) {
        QString error;
        const std::optional<int32_t> parsed = ParseGroupAddressArg(text, &error);
        ASSERT_TRUE(parsed.has_value()) << text.constData() << ": " << error.toStdString();
        EXPECT_EQ(*parsed, ga) << text.constData();
    }
    for (const QByteArray& text :
         {QByteArray("1/2"), QByteArray("1/2/3/4"), QByteArray("a/2/3"), QByteArray("1//3"),
          QByteArray(""), QByteArray("1048576/0/0"), QByteArray("99999999999")}) {
        QString error;
        EXPECT_FALSE(ParseGroupAddressArg(text, &error).has_value()) << text.constData();
        EXPECT_FALSE(error.isEmpty()) << text.constData();
    }
}

}  // namespace
