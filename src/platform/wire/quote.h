#pragma once
// Double-quoted text with backslash escapes, as the console and error
// texts show names that came from outside: printable ASCII and valid
// printable UTF-8 stay as they are; quotes, backslashes and control
// characters are escaped (\n, \t, \x1b, ...), and bytes that are not valid
// UTF-8 are written as \xNN.
#include <string>
#include <string_view>

namespace lark::text {

std::string quote(std::string_view s);
// A single character in single quotes, escaped the same way ('x', '\n').
std::string quote_char(char c);

}  // namespace lark::text
