// Script commands: what each line means, and every kind of line that must be refused before
// anything of it runs.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "tools/host/ScriptCommand.h"

namespace {

using host::Command;
using host::CommandKind;
using host::DialogAnswer;

struct GoodCase {
    const char* name;
    const char* line;
    CommandKind kind;
    std::function<void(const Command&)> check;
};

class ParsesCommand : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ParsesCommand, WithItsArguments) {
    const host::ParseResult r = host::ParseLine(GetParam().line);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r.command.has_value());
    EXPECT_EQ(r.command->kind, GetParam().kind);
    if (GetParam().check)
        GetParam().check(*r.command);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParsesCommand,
    ::testing::Values(
        GoodCase{"Name", "name", CommandKind::Name, nullptr},
        GoodCase{"InitWithHelper", "init \"Lumetra Show\" Varnell.out", CommandKind::Init,
                 [](const Command& c) {
                     EXPECT_EQ(c.title, u"Lumetra Show");
                     EXPECT_EQ(c.file, u"Varnell.out");
                     EXPECT_TRUE(c.withHelper);
                 }},
        GoodCase{"InitNoHelper", "init App F nohelper", CommandKind::Init,
                 [](const Command& c) { EXPECT_FALSE(c.withHelper); }},
        GoodCase{"Enable", "enable", CommandKind::Enable, nullptr},
        GoodCase{"Disable", "  disable  ", CommandKind::Disable, nullptr},
        GoodCase{"Term", "term", CommandKind::Term, nullptr},
        GoodCase{"ConfigureByUser", "configure", CommandKind::Configure,
                 [](const Command& c) { EXPECT_EQ(c.answer, DialogAnswer::User); }},
        GoodCase{"ConfigureOk", "configure ok", CommandKind::Configure,
                 [](const Command& c) { EXPECT_EQ(c.answer, DialogAnswer::Ok); }},
        GoodCase{"ConfigureCancel", "configure cancel", CommandKind::Configure,
                 [](const Command& c) { EXPECT_EQ(c.answer, DialogAnswer::Cancel); }},
        GoodCase{"Set", "set 12 255", CommandKind::Set,
                 [](const Command& c) {
                     EXPECT_EQ(c.channel, 12);
                     EXPECT_EQ(c.level, 255);
                 }},
        GoodCase{"SetInt32Extremes", "set -2147483648 +2147483647", CommandKind::Set,
                 [](const Command& c) {
                     EXPECT_EQ(c.channel, std::numeric_limits<std::int32_t>::min());
                     EXPECT_EQ(c.level, std::numeric_limits<std::int32_t>::max());
                 }},
        GoodCase{"IncomingKeepsNuls", "incoming \"99||\\01|2563|50\\0\"", CommandKind::Incoming,
                 [](const Command& c) {
                     EXPECT_EQ(c.text, std::u16string(u"99||\0"
                                                      u"1|2563|50\0",
                                                      15));
                 }},
        GoodCase{"Connected", "connected", CommandKind::Connected, nullptr},
        GoodCase{"Forget", "forget", CommandKind::Forget, nullptr},
        GoodCase{"New", "new", CommandKind::New, nullptr},
        GoodCase{"Release", "release", CommandKind::Release, nullptr},
        GoodCase{"Unload", "unload", CommandKind::Unload, nullptr},
        GoodCase{"Use", "use 2", CommandKind::Use,
                 [](const Command& c) { EXPECT_EQ(c.number, 2); }},
        GoodCase{"WaitZero", "wait 0", CommandKind::Wait,
                 [](const Command& c) { EXPECT_EQ(c.number, 0); }},
        GoodCase{"Block", "block 300", CommandKind::Block,
                 [](const Command& c) { EXPECT_EQ(c.number, 300); }},
        GoodCase{"StoreGet", "store get App Plugins\\Varnell.out Port", CommandKind::StoreGet,
                 [](const Command& c) {
                     EXPECT_EQ(c.app, u"App");
                     EXPECT_EQ(c.section, u"Plugins\\Varnell.out");
                     EXPECT_EQ(c.key, u"Port");
                 }},
        GoodCase{"StoreSetQuotedValue", "store set App S PW \"a b\\r\\n\"", CommandKind::StoreSet,
                 [](const Command& c) {
                     EXPECT_EQ(c.key, u"PW");
                     EXPECT_EQ(c.value, u"a b\r\n");
                 }},
        GoodCase{"StoreSetEmptyValue", "store set App S Server \"\"", CommandKind::StoreSet,
                 [](const Command& c) { EXPECT_EQ(c.value, u""); }},
        GoodCase{"StoreDelete", "store delete App S Server", CommandKind::StoreDelete,
                 [](const Command& c) { EXPECT_EQ(c.key, u"Server"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseLine, BlankAndCommentLinesHaveNoCommand) {
    for (const char* line : {"", "   ", "# set 1 2", "\t#"}) {
        const host::ParseResult r = host::ParseLine(line);
        EXPECT_TRUE(r.ok) << line;
        EXPECT_FALSE(r.command.has_value()) << line;
    }
}

struct BadCase {
    const char* name;
    const char* line;
};

class RefusesCommand : public ::testing::TestWithParam<BadCase> {};

TEST_P(RefusesCommand, WithAReason) {
    const host::ParseResult r = host::ParseLine(GetParam().line);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.command.has_value());
    EXPECT_FALSE(r.error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesCommand,
    ::testing::Values(
        BadCase{"UnknownCommand", "launch"}, BadCase{"CommandsAreLowerCase", "Name"},
        BadCase{"NameWithArgument", "name now"}, BadCase{"InitTooFew", "init App"},
        BadCase{"InitTooMany", "init A F nohelper x"}, BadCase{"InitBadFlag", "init A F helper"},
        BadCase{"ConfigureBadAnswer", "configure yes"},
        BadCase{"ConfigureTooMany", "configure ok cancel"}, BadCase{"SetOneArgument", "set 12"},
        BadCase{"SetNotANumber", "set twelve 255"}, BadCase{"SetFraction", "set 12 127.5"},
        BadCase{"SetBlankSign", "set - 1"}, BadCase{"SetAboveInt32", "set 1 2147483648"},
        BadCase{"SetBelowInt32", "set -2147483649 1"},
        BadCase{"SetHugeNumber", "set 1 99999999999999999999999"},
        BadCase{"IncomingWithoutText", "incoming"}, BadCase{"IncomingTwoWords", "incoming a b"},
        BadCase{"UseZero", "use 0"}, BadCase{"UseNegative", "use -1"}, BadCase{"UseMissing", "use"},
        BadCase{"WaitNegative", "wait -5"}, BadCase{"WaitNotANumber", "wait soon"},
        BadCase{"BlockNegative", "block -1"}, BadCase{"BlockMissing", "block"},
        BadCase{"StoreAlone", "store"}, BadCase{"StoreUnknownAction", "store list App S"},
        BadCase{"StoreGetTooFew", "store get App S"},
        BadCase{"StoreSetWithoutValue", "store set App S K"},
        BadCase{"StoreDeleteTooMany", "store delete App S K V"},
        BadCase{"LexerErrorSurfaces", "init \"App F"}, BadCase{"ReleaseWithArgument", "release 1"},
        BadCase{"UnloadWithArgument", "unload all"},
        BadCase{"ConnectedWithArgument", "connected 1"},
        BadCase{"ForgetWithArgument", "forget all"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseInt32, ReadsOnlyPlainDecimalIntegers) {
    EXPECT_EQ(host::ParseInt32(u"0"), 0);
    EXPECT_EQ(host::ParseInt32(u"-0"), 0);
    EXPECT_EQ(host::ParseInt32(u"007"), 7);
    EXPECT_EQ(host::ParseInt32(u"-2147483648"), std::numeric_limits<std::int32_t>::min());
    for (const char16_t* bad : {u"", u"+", u" 1", u"1 ", u"1e3", u"0x10", u"2147483648"}) {
        EXPECT_FALSE(host::ParseInt32(bad).has_value());
    }
}

}  // namespace
