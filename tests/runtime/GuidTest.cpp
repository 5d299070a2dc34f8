#include "runtime/Guid.h"

#include <gtest/gtest.h>

namespace {

constexpr rt::Guid kSample{
    0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};

TEST(Guid, FormatsUpperCaseWithBracesAndHyphens) {
    EXPECT_EQ(kSample.ToString(), "{0123ABCD-4567-89EF-FEDC-BA9876543210}");
    EXPECT_EQ(rt::Guid{}.ToString(), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParsesEitherCaseAndRoundTrips) {
    EXPECT_EQ(rt::Guid::Parse("{0123ABCD-4567-89EF-FEDC-BA9876543210}"), kSample);
    EXPECT_EQ(rt::Guid::Parse("{0123abcd-4567-89ef-fedc-ba9876543210}"), kSample);
    const rt::Guid ones{0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}};
    EXPECT_EQ(rt::Guid::Parse(ones.ToString()), ones);
}

TEST(Guid, RejectsEveryOtherForm) {
    const char* const cases[] = {
        "",
        "{}",
        "0123ABCD-4567-89EF-FEDC-BA9876543210",      // no braces
        "{0123ABCD-4567-89EF-FEDC-BA9876543210",     // no closing brace
        "0123ABCD-4567-89EF-FEDC-BA9876543210}",     // no opening brace
        "(0123ABCD-4567-89EF-FEDC-BA9876543210)",    // other brackets
        "{0123ABCD4567-89EF-FEDC-BA9876543210-}",    // hyphen moved
        "{0123ABCD-4567-89EF-FEDCBA9876543210}",     // hyphen missing
        "{0123ABCD-4567-89EF-FEDC-BA987654321}",     // 31 digits
        "{0123ABCD-4567-89EF-FEDC-BA98765432100}",   // 33 digits
        "{0123ABCG-4567-89EF-FEDC-BA9876543210}",    // not hex
        "{0123ABC -4567-89EF-FEDC-BA9876543210}",    // blank
        " {0123ABCD-4567-89EF-FEDC-BA9876543210}",   // leading blank
        "{0123ABCD-4567-89EF-FEDC-BA9876543210} ",   // trailing blank
        "{+123ABCD-4567-89EF-FEDC-BA9876543210}",    // sign
        "{0x23ABCD-4567-89EF-FEDC-BA9876543210}",    // prefix
        "{0123ABCD-4567-89EF-FEDC-BA9876543210}\n",  // newline
    };
    for (const char* text : cases) {
        EXPECT_FALSE(rt::Guid::Parse(text).has_value()) << '"' << text << '"';
    }
    using namespace std::string_view_literals;
    EXPECT_FALSE(rt::Guid::Parse("{0123ABCD-4567-89EF-FEDC-BA98765432\0"
                                 "0}"sv)
                     .has_value());
}

}  // namespace
