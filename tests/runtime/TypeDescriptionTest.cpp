#include "runtime/TypeDescription.h"

#include <gtest/gtest.h>

namespace {

rt::LibraryDesc SampleLibrary() {
    using rt::TypeCode;
    return rt::LibraryDesc{
        .name = "Sample",
        .libid = {0xA1B2C3D4, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}},
        .majorVersion = 3,
        .minorVersion = 12,
        .interfaces = {{.name = "_Main",
                        .iid = {0xA1B2C3D4, 0x0001, 0x0003, {1, 2, 3, 4, 5, 6, 7, 8}},
                        .dual = true,
                        .hidden = true,
                        .nonExtensible = true,
                        .members = {{"Go", 1, TypeCode::Bool, {}},
                                    {"Set",
                                     -4,
                                     TypeCode::Void,
                                     {{"Channel", TypeCode::I4, true},
                                      {"Level", TypeCode::R8, false},
                                      {"Helper", TypeCode::Dispatch, true}}},
                                    {"Name", 0x60020000, TypeCode::BStr, {}}}},
                       {.name = "IEvents",
                        .iid = {0xA1B2C3D4, 0x0001, 0x0004, {1, 2, 3, 4, 5, 6, 7, 8}},
                        .hidden = true,
                        .members = {}}},
        .classes = {{.name = "Main",
                     .progId = "Sample.Main",
                     .clsid = {0xA1B2C3D4, 0x0001, 0x0005, {1, 2, 3, 4, 5, 6, 7, 8}},
                     .creatable = true,
                     .defaultInterface = "_Main"},
                    {.name = "Helper",
                     .progId = "",
                     .clsid = {0xA1B2C3D4, 0x0001, 0x0006, {1, 2, 3, 4, 5, 6, 7, 8}},
                     .creatable = false,
                     .defaultInterface = "IEvents"}},
    };
}

TEST(TypeDescription, RoundTripsEveryField) {
    const rt::LibraryDesc library = SampleLibrary();
    const std::string text = rt::Serialize(library);
    const std::optional<rt::LibraryDesc> parsed = rt::ParseTypeDescription(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, library);
    EXPECT_EQ(rt::Serialize(*parsed), text);
}

TEST(TypeDescription, RoundTripsNamesWithAnyBytes) {
    rt::LibraryDesc library = SampleLibrary();
    library.name = "With blank %41 and\nnewline";
    library.interfaces[0].members[0].name = "Gr\xC3\xBC\xC3\x9F";  // UTF-8
    library.interfaces[0].members[1].params[0].name = std::string("nul\0inside", 10);
    library.classes[0].progId = "Odd=Prog;Id [x]";
    library.classes[0].defaultInterface = "";
    library.interfaces.emplace_back();  // empty name, zero id, no members
    const std::string text = rt::Serialize(library);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    const std::optional<rt::LibraryDesc> parsed = rt::ParseTypeDescription(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, library);
}

TEST(TypeDescription, EmptyLibraryRoundTrips) {
    const rt::LibraryDesc library;
    const std::optional<rt::LibraryDesc> parsed = rt::ParseTypeDescription(rt::Serialize(library));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, library);
}

// Replaces the first occurrence of `from` in the sample's text by `to`.
std::string Mutated(const std::string& from, const std::string& to) {
    std::string text = rt::Serialize(SampleLibrary());
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(TypeDescription, RejectsMalformedText) {
    const std::string good = rt::Serialize(SampleLibrary());
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"only header", "typedesc 1\n"},
        {"no final newline", good.substr(0, good.size() - 1)},
        {"extra newline", good + "\n"},
        {"text after end", good + "end\n"},
        {"CRLF", Mutated("typedesc 1\n", "typedesc 1\r\n")},
        {"other version", Mutated("typedesc 1", "typedesc 2")},
        {"library missing", Mutated("library Sample", "libraries Sample")},
        {"bad libid", Mutated("{A1B2C3D4-0001-0002", "{A1B2C3D4-0001-000G")},
        {"leading zero version", Mutated(" 3.12", " 03.12")},
        {"version without minor", Mutated(" 3.12", " 3")},
        {"negative version", Mutated(" 3.12", " -3.12")},
        {"version too big", Mutated(" 3.12", " 3.65536")},
        {"flags out of order", Mutated("dual hidden", "hidden dual")},
        {"unknown flag", Mutated("nonextensible", "sealed")},
        {"duplicate flag", Mutated("dual hidden", "dual dual hidden")},
        {"plain byte escaped", Mutated("member Go", "member %47o")},
        {"lower-case escape", Mutated("Sample.Main", "Sample%2fMain")},
        {"cut escape", Mutated("Sample.Main", "Sample.Main%2")},
        {"raw blank in name", Mutated("member Go 1", "member G o 1")},
        {"double blank", Mutated("member Go 1", "member Go  1")},
        {"trailing blank", Mutated("Bool\n", "Bool \n")},
        {"signed id", Mutated("member Go 1", "member Go +1")},
        {"id with leading zero", Mutated("member Go 1", "member Go 01")},
        {"minus zero id", Mutated("member Go 1", "member Go -0")},
        {"id too big", Mutated("member Go 1", "member Go 2147483648")},
        {"unknown type", Mutated("R8", "R4")},
        {"bad byref", Mutated("byref", "byvalue")},
        {"param before member", Mutated("member Go 1 Bool\n", "param x I4\n")},
        {"member after class", good.substr(0, good.size() - 4) + "member X 1 Void\nend\n"},
        {"interface after class", good.substr(0, good.size() - 4) + "interface X " +
                                      SampleLibrary().libid.ToString() + "\nend\n"},
        {"bad creatable", Mutated(" creatable", " yes")},
        {"class field missing", Mutated(" _Main creatable", " creatable")},
        {"empty line", Mutated("end\n", "\nend\n")},
        {"junk", "\x01\x02\xFF\xFE garbage"},
    };
    for (const auto& [label, text] : cases) {
        EXPECT_FALSE(rt::ParseTypeDescription(text).has_value()) << label << ":\n" << text;
    }
}

TEST(TypeDescription, EveryTruncationIsRejected) {
    const std::string good = rt::Serialize(SampleLibrary());
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(rt::ParseTypeDescription(good.substr(0, n)).has_value()) << n;
    }
}

// Corrupting any one byte either gets the text rejected or yields a description that
// serializes back to exactly that text: there is one text form per description.
TEST(TypeDescription, CorruptedTextIsRejectedOrCanonical) {
    const std::string good = rt::Serialize(SampleLibrary());
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (const char c : {'\0', ' ', '\n', '%', '-', '0', '9', 'A', 'z', '{', '\x80'}) {
            std::string text = good;
            text[i] = c;
            const std::optional<rt::LibraryDesc> parsed = rt::ParseTypeDescription(text);
            if (parsed) {
                EXPECT_EQ(rt::Serialize(*parsed), text) << i << ' ' << int(c);
            }
        }
    }
}

}  // namespace
