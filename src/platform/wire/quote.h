#pragma once
// Quoting of outside text in error and console texts:
//   quote("a\"b")      -> "a\"b"        double quotes, backslash escapes
//   quoteChar('x')     -> 'x'           one byte, as a character literal
//   quoteList({"a"})   -> [`a`]         a list in brackets, back-quoted words
// Escapes: \a \b \f \n \r \t \v \\ and the quote character; other control
// bytes and bytes that are not valid UTF-8 as \xNN; non-printable code
// points as \uNNNN. Hex digits are lower case.
#include <string>
#include <string_view>
#include <vector>

namespace lark::text {

std::string quote(std::string_view text);
std::string quoteChar(unsigned char c);
// Each word in back quotes when it can be (no back quote, no control byte
// other than tab, valid UTF-8), else in double quotes; separated by blanks.
std::string quoteList(const std::vector<std::string>& words);

}  // namespace lark::text
