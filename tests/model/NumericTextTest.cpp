#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <limits>

#include "model/NumericText.h"

namespace {

struct NumericCase {
    const char16_t* text;
    std::optional<double> value;
};

class NumericTextTest : public ::testing::TestWithParam<NumericCase> {};

TEST_P(NumericTextTest, ParsesOrRejects) {
    const auto& c = GetParam();
    const auto got = ParseNumericText(QStringView(c.text));
    ASSERT_EQ(got.has_value(), c.value.has_value()) << QString::fromUtf16(c.text).toStdString();
    if (c.value) {
        EXPECT_EQ(*got, *c.value) << QString::fromUtf16(c.text).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NumericTextTest,
    ::testing::Values(NumericCase{u"0", 0.0}, NumericCase{u"007", 7.0},
                      NumericCase{u"  2563 ", 2563.0}, NumericCase{u"\t12\t", 12.0},
                      NumericCase{u"+5", 5.0}, NumericCase{u"-5", -5.0}, NumericCase{u"50.5", 50.5},
                      NumericCase{u".5", 0.5}, NumericCase{u"5.", 5.0}, NumericCase{u"-.5", -0.5},
                      NumericCase{u"1e1", 10.0}, NumericCase{u"1E+2", 100.0},
                      NumericCase{u"25e-1", 2.5}, NumericCase{u"2563.4", 2563.4},
                      NumericCase{u"123456789012345678", 123456789012345678.0},
                      NumericCase{u"", std::nullopt}, NumericCase{u"   ", std::nullopt},
                      NumericCase{u".", std::nullopt}, NumericCase{u"+", std::nullopt},
                      NumericCase{u"1.2.3", std::nullopt}, NumericCase{u"1/2/3", std::nullopt},
                      NumericCase{u"abc", std::nullopt}, NumericCase{u"12abc", std::nullopt},
                      NumericCase{u"1e", std::nullopt}, NumericCase{u"1e+", std::nullopt},
                      NumericCase{u"- 5", std::nullopt}, NumericCase{u"1 2", std::nullopt},
                      NumericCase{u"0x10", std::nullopt}, NumericCase{u"1,5", std::nullopt},
                      NumericCase{u"\uFF11", std::nullopt}));

TEST(NumericText, HugeExponentsGiveInfinityOrZero) {
    EXPECT_EQ(*ParseNumericText(u"1e999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(*ParseNumericText(u"-1e999"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(*ParseNumericText(u"1e-999"), 0.0);
    // The digits count as much as the exponent: 400 digits then e-9 still overflow, and a
    // point followed by 400 zeros then e5 still underflows.
    const QString many = QString(400, u'4');
    EXPECT_EQ(*ParseNumericText(many + QStringLiteral("e-9")),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ(*ParseNumericText(QStringLiteral("-") + many + QStringLiteral("e-9")),
              -std::numeric_limits<double>::infinity());
    EXPECT_EQ(*ParseNumericText(QStringLiteral("0.") + QString(400, u'0') + QStringLiteral("1e5")),
              0.0);
}

TEST(NumericText, RoundsHalfToEven) {
    const std::pair<double, double> cases[] = {
        {2.5, 2}, {3.5, 4}, {0.5, 0},       {-0.5, -0},     {-2.5, -2}, {-3.5, -4},
        {2.4, 2}, {2.6, 3}, {7003.5, 7004}, {7002.5, 7002}, {-1.5, -2}, {1e300, 1e300},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(RoundHalfEven(in), out) << in;
}

TEST(NumericText, IntegerTextTellsOutOfRangeFromNotNumeric) {
    std::int32_t v = 0;
    EXPECT_EQ(ParseIntegerText(u"2147483647", &v), IntegerText::Ok);
    EXPECT_EQ(v, 2147483647);
    EXPECT_EQ(ParseIntegerText(u"-2147483648", &v), IntegerText::Ok);
    EXPECT_EQ(v, -2147483647 - 1);
    EXPECT_EQ(ParseIntegerText(u"2147483647.4", &v), IntegerText::Ok);
    EXPECT_EQ(ParseIntegerText(u"2147483647.5", &v), IntegerText::OutOfRange);
    EXPECT_EQ(ParseIntegerText(u"-2147483648.5", &v), IntegerText::Ok);  // halfway to even
    EXPECT_EQ(v, -2147483647 - 1);
    EXPECT_EQ(ParseIntegerText(u"2147483648", &v), IntegerText::OutOfRange);
    EXPECT_EQ(ParseIntegerText(u"1e999", &v), IntegerText::OutOfRange);
    EXPECT_EQ(ParseIntegerText(u"x", &v), IntegerText::NotNumeric);
    EXPECT_EQ(ParseIntegerText(u"", &v), IntegerText::NotNumeric);
}

}  // namespace
