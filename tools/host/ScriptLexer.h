// Splits one line of a host script into words.
//
// Syntax: words are separated by blanks (spaces, tabs). A word in double quotes may hold
// blanks and the escapes \\ \" \0 \r \n \t \xHH (HH two hex digits, giving the character
// U+00HH). A bare word is taken literally and may not contain a double quote. A line whose
// first non-blank character is '#' is a comment; comments and blank lines give no words.
//
// Pure functions, no state; usable without a Qt application.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

struct LexResult {
    bool ok = false;
    std::vector<std::u16string> words;  // empty for a blank or comment line
    std::string error;                  // why the line is malformed, when !ok
};

LexResult SplitWords(std::u16string_view line);

}  // namespace host
