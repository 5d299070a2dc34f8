// Group address text: the typed forms, what they store, and what the list then shows.
#include <gtest/gtest.h>

#include <ostream>

#include <QString>
#include <cstdint>
#include <limits>
#include <optional>

#include "model/GroupAddressText.h"

namespace {

struct TypedCase {
    const char* typed;
    std::int32_t stored;
    const char* shown;
};

void PrintTo(const TypedCase& c, std::ostream* os) {
    *os << '"' << c.typed << '"';
}

class GroupAddressTyped : public ::testing::TestWithParam<TypedCase> {};

TEST_P(GroupAddressTyped, StoresAndShows) {
    const TypedCase& c = GetParam();
    const std::int32_t value = ParseGroupAddress(QString::fromUtf8(c.typed));
    EXPECT_EQ(value, c.stored) << "typed '" << c.typed << "'";
    EXPECT_EQ(FormatGroupAddress(value).toStdString(), c.shown) << "typed '" << c.typed << "'";
    // The strict reading agrees wherever the text has a value.
    const std::optional<std::int32_t> strict = ParseGroupAddressStrict(QString::fromUtf8(c.typed));
    EXPECT_EQ(strict.value_or(0), value) << "typed '" << c.typed << "'";
    if (value != 0) {
        EXPECT_TRUE(strict.has_value()) << "typed '" << c.typed << "'";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GroupAddressTyped,
    ::testing::Values(TypedCase{"1/2/3", 2563, "1/2/3"}, TypedCase{"1\\2\\3", 2563, "1/2/3"},
                      TypedCase{"1,2,3", 2563, "1/2/3"}, TypedCase{"1;2;3", 2563, "1/2/3"},
                      TypedCase{"1:2:3", 2563, "1/2/3"}, TypedCase{"1/2:3", 2563, "1/2/3"},
                      TypedCase{"1 / 2 / 3", 2563, "1/2/3"}, TypedCase{" 1/2/3\t", 2563, "1/2/3"},
                      TypedCase{"1/515", 2563, "1/2/3"}, TypedCase{"2563", 2563, "1/2/3"},
                      TypedCase{"100", 100, "0/0/100"}, TypedCase{"31/7/255", 65535, "31/7/255"},
                      TypedCase{"0/0/0", 0, "0/0/0"}, TypedCase{"0/0/256", 256, "0/1/0"},
                      TypedCase{"0/8/0", 2048, "1/0/0"}, TypedCase{"40/9/300", 84524, "41/2/44"},
                      TypedCase{"1/300", 2348, "1/1/44"}, TypedCase{"0/0/2.5", 2, "0/0/2"},
                      TypedCase{"0/0/3.5", 4, "0/0/4"}, TypedCase{"0.5/0/0", 1024, "0/4/0"},
                      TypedCase{"1e1/0/0", 20480, "10/0/0"}, TypedCase{"+1/-0/.5", 2048, "1/0/0"},
                      TypedCase{"-1/2/3", -1533, "0/-5/-253"},
                      TypedCase{"0/-5/-253", -1533, "0/-5/-253"}, TypedCase{"-1", -1, "0/0/-1"},
                      TypedCase{"-2048", -2048, "-1/0/0"}));

INSTANTIATE_TEST_SUITE_P(
    NoForm, GroupAddressTyped,
    ::testing::Values(TypedCase{"", 0, "0/0/0"}, TypedCase{"   ", 0, "0/0/0"},
                      TypedCase{"1//3", 0, "0/0/0"}, TypedCase{"/1/2", 0, "0/0/0"},
                      TypedCase{"1/2/", 0, "0/0/0"}, TypedCase{"1/2/3/4", 0, "0/0/0"},
                      TypedCase{"1.2.3", 0, "0/0/0"}, TypedCase{"a/2/3", 0, "0/0/0"},
                      TypedCase{"1/2/3x", 0, "0/0/0"}, TypedCase{"1 2/3", 0, "0/0/0"},
                      TypedCase{"1e/0/0", 0, "0/0/0"}, TypedCase{"/", 0, "0/0/0"}));

// Totals outside the signed 32-bit range have no value and give 0, like text of no form;
// the largest totals inside the range still parse.
INSTANTIATE_TEST_SUITE_P(
    Range, GroupAddressTyped,
    ::testing::Values(TypedCase{"1048575/7/255", 2147483647, "1048575/7/255"},
                      TypedCase{"1048575/7/256", 0, "0/0/0"}, TypedCase{"1048576/0/0", 0, "0/0/0"},
                      TypedCase{"-1048576/0/0", -2147483647 - 1, "-1048576/0/0"},
                      TypedCase{"-1048576/0/-1", 0, "0/0/0"},
                      TypedCase{"2147483647", 2147483647, "1048575/7/255"},
                      TypedCase{"2147483647.5", 0, "0/0/0"},  // rounds to even 2^31
                      TypedCase{"2147483646.5", 2147483646, "1048575/7/254"},
                      TypedCase{"-2147483648.5", -2147483647 - 1, "-1048576/0/0"},
                      TypedCase{"2147483648", 0, "0/0/0"}, TypedCase{"1e300/0/0", 0, "0/0/0"},
                      TypedCase{"1e999/0/0", 0, "0/0/0"}, TypedCase{"1e999/-1e999/0", 0, "0/0/0"}));

// Where the dialog stores 0 for a text of no form, the strict reading tells that text from a
// typed 0/0/0.
TEST(GroupAddressText, StrictReadingRefusesWhatMatchesNoForm) {
    for (const char* zero : {"0/0/0", "0", "-0", "0/0", " 0 / 0 / 0 ", "0.4"})
        EXPECT_EQ(ParseGroupAddressStrict(QString::fromUtf8(zero)), 0) << zero;
    for (const char* none :
         {"", "   ", "1//3", "/1/2", "1/2/", "1/2/3/4", "1.2.3", "a/2/3", "1/2/3x", "1 2/3", "/",
          "1048576/0/0", "2147483648", "1e999/0/0", "1/-/-", "1/2/-"})
        EXPECT_FALSE(ParseGroupAddressStrict(QString::fromUtf8(none)).has_value()) << none;
}

TEST(GroupAddressText, FormatsNegativeValuesWithoutMixedSigns) {
    EXPECT_EQ(FormatGroupAddress(-1533), "0/-5/-253");
    EXPECT_EQ(FormatGroupAddress(-1), "0/0/-1");
    EXPECT_EQ(FormatGroupAddress(-2048), "-1/0/0");
    EXPECT_EQ(FormatGroupAddress(-2049), "-1/0/-1");
    EXPECT_EQ(FormatGroupAddress(84524), "41/2/44");
}

TEST(GroupAddressText, EveryExtremeValueRoundTrips) {
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(FormatGroupAddress(lo), "-1048576/0/0");
    EXPECT_EQ(FormatGroupAddress(hi), "1048575/7/255");
    // The ends of the range, the field boundaries near them and near zero.
    for (const std::int64_t base : {std::int64_t{lo}, std::int64_t{hi}, std::int64_t{0}}) {
        for (std::int64_t d = -5000; d <= 5000; ++d) {
            const std::int64_t v = base + d;
            if (v < lo || v > hi)
                continue;
            const auto value = static_cast<std::int32_t>(v);
            const QString text = FormatGroupAddress(value);
            ASSERT_EQ(ParseGroupAddress(text), value) << text.toStdString();
        }
    }
    // And a sweep across the whole range.
    for (std::int64_t v = lo; v <= hi; v += 65521 * 7) {
        const auto value = static_cast<std::int32_t>(v);
        ASSERT_EQ(ParseGroupAddress(FormatGroupAddress(value)), value) << v;
    }
}

}  // namespace
