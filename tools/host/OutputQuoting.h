// How the host prints texts and numbers: the inverse of the script's quoting, so that a
// printed string can be pasted back into a script.
//
// Pure functions, no state.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The text as UTF-8 with \ " NUL CR LF TAB escaped as \\ \" \0 \r \n \t and every other
// control character (below U+0020, and U+007F) as \xHH in upper-case hex. No quotes around.
std::string EscapeText(std::u16string_view text);

// EscapeText in double quotes.
std::string QuoteText(std::u16string_view text);

// The shortest decimal text that reads back as the same double ("127.49999999999999", "255").
std::string FormatDouble(double value);

}  // namespace host
