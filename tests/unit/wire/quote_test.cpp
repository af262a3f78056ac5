/*
 * Checks the text quoting helpers against fixed input and output pairs. quote wraps a string in
 * double quotes, escapes quotes, backslashes and control bytes, keeps printable UTF-8 and writes
 * invalid bytes as \xNN. quoteChar does the same for one byte in single quotes, and quoteList
 * joins items inside brackets.
 */
#include <gtest/gtest.h>

#include "platform/wire/quote.h"

namespace lark::text {
namespace {

TEST(Quote, Text) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"serv", "\"serv\""},
      {"a \"b\" c\\d", "\"a \\\"b\\\" c\\\\d\""},
      {"tab\there\nnl\r\a\b\f\v", "\"tab\\there\\nnl\\r\\a\\b\\f\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f\x1b", "\"\\x7f\\x1b\""},
      {"caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d", "\"caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d\""},  // printable UTF-8 kept
      {"\xff\xc3", "\"\\xff\\xc3\""},                                                        // invalid bytes
      {"\xc2\x85", "\"\\u0085\""},                                                           // C1 control
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                                                        // overlong form
      {"'", "\"'\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},                         // line separator
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},            // outside the BMP, printable
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
}

// Each byte is taken as a code point rather than as UTF-8, so 0x85 is an escaped C1 control and
// 0xe9 is printable and re-encoded.
TEST(Quote, Char) {
  const std::pair<unsigned char, std::string> cases[] = {
      {'x', "'x'"},   {'=', "'='"},          {'\'', "'\\''"},     {'"', "'\"'"}, {'\\', "'\\\\'"},
      {'\n', "'\\n'"}, {0x01, "'\\x01'"},     {0x7f, "'\\x7f'"},   {0x85, "'\\u0085'"},
      {0xe9, "'\xc3\xa9'"},  // the byte read as U+00E9
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quoteChar(in), want) << int(in);
}

TEST(Quote, List) {
  EXPECT_EQ(quoteList({"foo"}), "[`foo`]");
  EXPECT_EQ(quoteList({"foo", "bar baz", ""}), "[`foo` `bar baz` ``]");
  // An item is backquoted unless it holds a backquote or a control other than tab; then it falls
  // back to the escaped double-quoted form.
  EXPECT_EQ(quoteList({"a`b", "t\tab", "nl\n"}), "[\"a`b\" `t\tab` \"nl\\n\"]");
  EXPECT_EQ(quoteList({}), "[]");
}

}  // namespace
}  // namespace lark::text
