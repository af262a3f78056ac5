/*
 * Writes values with WireWriter, reads them back with WireReader and checks the reader's failure
 * rules. A short or oversized length makes the reader fail, and once it has failed every later
 * read gives zero or empty. expect_end is true only when every byte was used without error. The
 * last test checks how unsigned magnitudes are encoded as mpint.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/wire/reader.h"
#include "platform/wire/writer.h"

namespace lark::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(WireReader, ReadsEveryTypeAndExpectsTheEnd) {
  WireWriter w;
  w.u8(7).boolean(true).u32(0xDEADBEEF).u64(0x0102030405060708ull).string("abc").name_list({"a", "bc"});
  Bytes data = w.take();
  WireReader r(data);
  EXPECT_EQ(r.u8(), 7);
  EXPECT_TRUE(r.boolean());
  EXPECT_EQ(r.u32(), 0xDEADBEEFu);
  EXPECT_EQ(r.u64(), 0x0102030405060708ull);
  EXPECT_EQ(r.string_view(), "abc");
  EXPECT_EQ(r.name_list(), (std::vector<std::string>{"a", "bc"}));
  EXPECT_TRUE(r.expect_end());
}

TEST(WireReader, ShortInputFailsAndStaysFailed) {
  // A string that announces more bytes than there are, then a u32 after it.
  Bytes data = {0, 0, 0, 9, 'a', 'b', 0, 0, 0, 1};
  WireReader r(data);
  EXPECT_TRUE(r.string().empty());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.u32(), 0u);  // nothing is read once failed, even though 4 bytes would fit
  EXPECT_FALSE(r.expect_end());
  // Once the reader has failed, remaining reports 0 no matter how many bytes were left unread.
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(WireReader, HugeLengthDoesNotOverflowTheBoundCheck) {
  // The length is 0xFFFFFFFF but only three bytes follow, so adding the length to the offset must
  // not wrap round and pass the check.
  Bytes data = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  WireReader r(data);
  EXPECT_TRUE(r.string().empty());
  EXPECT_FALSE(r.ok());
}

TEST(WireReader, TrailingBytesFailExpectEnd) {
  Bytes data = {0, 0, 0, 1, 5};
  WireReader r(data);
  EXPECT_EQ(r.u32(), 1u);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.expect_end());
}

TEST(WireReader, NameListRefusesEmptyNames) {
  // A name list is one string split at commas. An empty name at the start, at the end or between
  // two commas sets the failure flag, while a wholly empty string is a valid empty list.
  for (const char* text : {",a", "a,", "a,,b"}) {
    WireWriter w;
    w.string(text);
    Bytes data = w.take();
    WireReader r(data);
    r.name_list();
    EXPECT_FALSE(r.ok()) << text;
  }
  WireWriter w;
  w.string("");
  Bytes data = w.take();
  WireReader r(data);
  EXPECT_TRUE(r.name_list().empty());
  EXPECT_TRUE(r.expect_end());
}

TEST(WireWriter, MpintEncodingFollowsRfc4251) {
  // RFC 4251 s5 examples plus leading-zero stripping.
  struct Case {
    Bytes magnitude;
    Bytes encoded;
  } cases[] = {
      {{}, {0, 0, 0, 0}},
      {{0x00, 0x00}, {0, 0, 0, 0}},
      {{0x09, 0xa3, 0x78, 0xf9, 0xb2, 0xe3, 0x32, 0xa7},
       {0, 0, 0, 8, 0x09, 0xa3, 0x78, 0xf9, 0xb2, 0xe3, 0x32, 0xa7}},
      {{0x80}, {0, 0, 0, 2, 0x00, 0x80}},
      {{0x00, 0x00, 0x7f}, {0, 0, 0, 1, 0x7f}},
  };
  for (const auto& c : cases) {
    WireWriter w;
    w.mpint_unsigned(c.magnitude);
    EXPECT_EQ(w.take(), c.encoded);
  }
}

}  // namespace
}  // namespace lark::wire
