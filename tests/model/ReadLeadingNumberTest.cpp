// ReadLeadingNumber: the lenient number reading used for the port text and item keys.
#include <gtest/gtest.h>

#include <ostream>

#include <QString>
#include <cmath>
#include <limits>

#include "model/ReadLeadingNumber.h"

namespace {

struct NumberCase {
    const char* text;
    double value;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class LeadingNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LeadingNumber, Reads) {
    const NumberCase& c = GetParam();
    EXPECT_DOUBLE_EQ(ReadLeadingNumber(QString::fromUtf8(c.text)), c.value)
        << "text '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    PortTexts, LeadingNumber,
    ::testing::Values(
        NumberCase{"7003", 7003}, NumberCase{"7003abc", 7003}, NumberCase{"70 03", 7003},
        NumberCase{"", 0}, NumberCase{"12.5", 12.5}, NumberCase{"13.5", 13.5}, NumberCase{"-1", -1},
        NumberCase{"&H1B5B", 7003}, NumberCase{"&h1b5b", 7003}, NumberCase{"&O15533", 7003},
        NumberCase{"&o15533", 7003},
        NumberCase{"&O15539", 875},  // stops at the first non-octal digit
        NumberCase{"&H1B5BZ", 7003}, NumberCase{"7.003E3", 7003}, NumberCase{"7.003e+3", 7003},
        NumberCase{"7.003D3", 7003}, NumberCase{"7003d0", 7003}, NumberCase{"70030E-1", 7003},
        NumberCase{"7003E", 7003}, NumberCase{"7003E+", 7003}, NumberCase{"7003Ex3", 7003}));

INSTANTIATE_TEST_SUITE_P(
    Shapes, LeadingNumber,
    ::testing::Values(NumberCase{" \t\n 42 \n", 42}, NumberCase{"4\t2", 42}, NumberCase{"+5", 5},
                      NumberCase{"- 5", -5}, NumberCase{".5", 0.5}, NumberCase{"-.5", -0.5},
                      NumberCase{"5.", 5}, NumberCase{"1.2.3", 1.2},
                      NumberCase{"1,5", 1},  // "." is the point whatever the locale
                      NumberCase{"abc", 0}, NumberCase{"-", 0}, NumberCase{".", 0},
                      NumberCase{"+-1", 0}, NumberCase{"&", 0}, NumberCase{"&H", 0},
                      NumberCase{"&X10", 0}, NumberCase{"-&H10", 0}, NumberCase{"1 2 . 5 e 1", 125},
                      NumberCase{"\r12", 0}, NumberCase{"&HFFFFFFFF", 4294967295.0},
                      NumberCase{"2147483648", 2147483648.0}, NumberCase{"1e-400", 0}));

TEST(ReadLeadingNumber, HugeMagnitudesGiveInfinity) {
    EXPECT_TRUE(std::isinf(ReadLeadingNumber(u"1e400")));
    EXPECT_GT(ReadLeadingNumber(u"1e400"), 0);
    EXPECT_LT(ReadLeadingNumber(u"-1D400"), 0);
    EXPECT_TRUE(std::isinf(ReadLeadingNumber(u"-1D400")));
    // The digits count as much as the exponent.
    const QString many = QString(400, u'4');
    EXPECT_EQ(ReadLeadingNumber(many + QStringLiteral("D-9")),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ(ReadLeadingNumber(QStringLiteral(".") + QString(400, u'0') + QStringLiteral("1E5")),
              0.0);
}

}  // namespace
