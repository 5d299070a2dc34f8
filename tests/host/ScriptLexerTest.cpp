// The script lexer: words, quoting, escapes, comments, and the lines it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/host/ScriptLexer.h"

namespace {

using Words = std::vector<std::u16string>;

struct LexCase {
    const char* name;
    std::u16string line;
    Words words;
};

class LexesLine : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexesLine, IntoWords) {
    const host::LexResult r = host::SplitWords(GetParam().line);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.words, GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LexesLine,
    ::testing::Values(
        LexCase{"Empty", u"", {}}, LexCase{"BlanksOnly", u" \t  ", {}},
        LexCase{"Comment", u"# init a b", {}}, LexCase{"IndentedComment", u"   # note", {}},
        LexCase{"HashInsideLineIsAWord", u"name #x", {u"name", u"#x"}},
        LexCase{"BareWords", u"set 12 255", {u"set", u"12", u"255"}},
        LexCase{"BlanksAndTabsBetween", u"\t set\t \t12  255 ", {u"set", u"12", u"255"}},
        LexCase{"QuotedWithBlanks",
                u"init \"My App\" Varnell.out",
                {u"init", u"My App", u"Varnell.out"}},
        LexCase{
            "EmptyQuoted", u"store set \"\" s k \"\"", {u"store", u"set", u"", u"s", u"k", u""}},
        LexCase{"BackslashInBareWordIsLiteral", u"Plugins\\Varnell.out", {u"Plugins\\Varnell.out"}},
        LexCase{"SimpleEscapes", u"\"\\\\ \\\" \\r \\n \\t\"", {u"\\ \" \r \n \t"}},
        LexCase{"NulEscape",
                u"incoming \"1|2563|50\\0\"",
                {u"incoming", std::u16string(u"1|2563|50\0", 10)}},
        LexCase{"HexEscapeBothCases", u"\"\\x1b\\x7F\\xe9\"", {u"\x1b\x7f\u00e9"}},
        LexCase{"HexEscapeFollowedByDigit", u"\"\\x411\"", {u"A1"}},
        LexCase{"NonAsciiKept", u"\"Küche\" Bad", {u"Küche", u"Bad"}},
        LexCase{"QuotedThenBare", u"\"a b\" c", {u"a b", u"c"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    std::u16string line;
};

class RefusesLine : public ::testing::TestWithParam<BadCase> {};

TEST_P(RefusesLine, WithAReason) {
    const host::LexResult r = host::SplitWords(GetParam().line);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.words.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusesLine,
                         ::testing::Values(BadCase{"UnclosedQuote", u"init \"My App Varnell.out"},
                                           BadCase{"UnknownEscape", u"\"a\\qb\""},
                                           BadCase{"BackslashAtEnd", u"\"abc\\"},
                                           BadCase{"HexWithOneDigit", u"\"\\x4\""},
                                           BadCase{"HexWithNonHexDigit", u"\"\\x4g\""},
                                           BadCase{"QuoteInsideBareWord", u"ab\"cd\""},
                                           BadCase{"TextGluedToClosingQuote", u"\"ab\"cd"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
