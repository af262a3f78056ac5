// Path cleaning, status mapping, error texts, long names and attribute bytes.
#include "platform/sftp/names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/sftp/engine.h"

namespace lark::sftp {
namespace {

// Every result is absolute, and ".." never climbs above the root. Empty and "." components and
// repeated slashes are dropped, as is a trailing slash except on the root itself. Names that only
// start with dots, like "..b" and ".c", are kept.
TEST(CleanRequestPath, ResolvesEveryPathBelowTheRoot) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {".", "/"},
      {"/", "/"},
      {"/..", "/"},
      {"..", "/"},
      {"../../etc/passwd", "/etc/passwd"},
      {"a/../../b", "/b"},
      {"a/./b/../c/", "/a/c"},
      {"//x///y//", "/x/y"},
      {"/docs/a.txt", "/docs/a.txt"},
      {"docs", "/docs"},
      {"/a/b/c/../../..", "/"},
      {"/a/..b/.c", "/a/..b/.c"},
      {"./../a/./", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_request_path(c.in), c.out) << "input " << c.in;
}

// The text is the operation, the path or paths separated by spaces, a colon and the errno
// description. An empty operation leaves the leading space in place.
TEST(FsErrorMessage, ReadsAsOperationPathAndDescription) {
  const struct {
    FsError error;
    const char* text;
  } cases[] = {
      {FsError::none(), ""},
      {FsError::from_errno(ENOTDIR), "not a directory"},
      {FsError::path_error("open", "docs/a.txt", ENOENT), "open docs/a.txt: no such file or directory"},
      {FsError::path_error("", "/docs/a.txt", ENOTDIR), " /docs/a.txt: not a directory"},
      {FsError::two_path("rename", "a", "b", EEXIST), "rename a b: file exists"},
      {FsError::plain("hard links not suopported"), "hard links not suopported"},
      {FsError::eof(), "EOF"},
      {FsError::unsupported(), "operation unsupported"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

// Each expected text is a lower-case errno description.
TEST(DescribeErrno, LowerCasesTheSystemDescription) {
  const struct {
    int err;
    const char* text;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {ENOTDIR, "not a directory"},
      {EISDIR, "is a directory"},
      {EEXIST, "file exists"},
      {ENOTEMPTY, "directory not empty"},
      {EPERM, "operation not permitted"},
      {EINVAL, "invalid argument"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_errno(c.err), c.text);
}

// The errno decides, not the wording: a plain "permission denied" still gives 4. EPERM gives 3
// with no path or one path but 4 with two, and EACCES gives 4, not 3. The message is always the
// error's own text.
TEST(StatusFor, FirstMatchingRuleDecides) {
  const struct {
    FsError error;
    std::uint32_t code;
    const char* message;
  } cases[] = {
      {FsError::none(), 0, ""},
      {FsError::from_errno(ENOENT), 2, "no such file or directory"},
      {FsError::path_error("stat", "x", ENOENT), 2, "stat x: no such file or directory"},
      {FsError::two_path("rename", "a", "b", ENOENT), 2, "rename a b: no such file or directory"},
      {FsError::from_errno(EPERM), 3, "operation not permitted"},
      {FsError::path_error("open", "x", EPERM), 3, "open x: operation not permitted"},
      {FsError::path_error("open", "x", EACCES), 4, "open x: permission denied"},
      {FsError::from_errno(EISDIR), 4, "is a directory"},
      {FsError::two_path("rename", "a", "b", EPERM), 4, "rename a b: operation not permitted"},
      {FsError::two_path("rename", "a", "b", EEXIST), 4, "rename a b: file exists"},
      {FsError::unsupported(), 8, "operation unsupported"},
      {FsError::eof(), 1, "EOF"},
      {FsError::plain("permission denied"), 4, "permission denied"},
      {FsError::plain("invalid argument"), 4, "invalid argument"},
  };
  for (const auto& c : cases) {
    const StatusReply s = status_for(c.error);
    EXPECT_EQ(s.code, c.code) << c.message;
    EXPECT_EQ(s.message, c.message);
  }
}

// The first letter is the file type. Setuid and setgid replace the owner and group execute letters
// with "s", or "S" when execute is off, and sticky does the same to others with "t" or "T". With
// all three special bits and no permissions, 0107000 gives "---S--S--T".
TEST(PermissionWord, ShowsTypeAndSpecialBits) {
  const struct {
    std::uint32_t mode;
    const char* word;
  } cases[] = {
      {0100644, "-rw-r--r--"}, {0040755, "drwxr-xr-x"}, {0120777, "lrwxrwxrwx"}, {0020620, "crw--w----"},
      {0060660, "brw-rw----"}, {0140755, "srwxr-xr-x"}, {0010600, "prw-------"}, {0104755, "-rwsr-xr-x"},
      {0104644, "-rwSr--r--"}, {0102755, "-rwxr-sr-x"}, {0102745, "-rwxr-Sr-x"}, {0041777, "drwxrwxrwt"},
      {0041776, "drwxrwxrwT"}, {0107000, "---S--S--T"}, {0000000, "----------"},
  };
  for (const auto& c : cases) EXPECT_EQ(permission_word(c.mode), c.word) << std::oct << c.mode;
}

class LongName : public ::testing::Test {
 protected:
  // Each test runs with TZ set to UTC, so local-time formatting is fixed; TearDown puts back the
  // old value or removes TZ if there was none.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_ = tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // timegm reads the fields as UTC whatever TZ is, so these instants do not depend on the zone the
  // test runs in.
  static std::int64_t utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t);
  }
  static std::chrono::system_clock::time_point at(std::int64_t seconds) {
    return std::chrono::system_clock::time_point{} + std::chrono::seconds(seconds);
  }
  std::string saved_;
  bool had_tz_ = false;
};

TEST_F(LongName, FormatsEntriesLikeAListing) {
  const std::int64_t modified = utc(2024, 6, 26, 14, 3);
  const auto now = at(modified + 3600);
  // 4380 hours, half of a 365-day year. An entry whose mtime is strictly older than this relative
  // to now shows its year instead of a time.
  const std::int64_t half_year = 4380LL * 3600;
  const struct {
    FileInfo info;
    std::chrono::system_clock::time_point now;
    const char* text;
  } cases[] = {
      {{"a.txt", 1234, 0100644, modified, 0}, now, "-rw-r--r--    1 root     root         1234 Jun 26 14:03 a.txt"},
      {{"sub", 4096, 0040755, modified, 0}, now, "drwxr-xr-x    0 root     root         4096 Jun 26 14:03 sub"},
      {{"link", 5, 0120777, utc(2024, 1, 5, 9, 7), 0},
       at(utc(2024, 1, 5, 10, 0)),
       "lrwxrwxrwx    1 root     root            5 Jan  5 09:07 link"},
      {{"old", 7, 0100600, utc(2021, 3, 9, 8, 0), 0},
       now,
       "-rw-------    1 root     root            7 Mar  9  2021 old"},
      {{"big", 12345678901, 0104755, modified, 0},
       now,
       "-rwsr-xr-x    1 root     root     12345678901 Jun 26 14:03 big"},
      // Exactly 4380 hours old is not strictly older: the time is shown.
      {{"edge", 0, 0100644, modified, 0},
       at(modified + half_year),
       "-rw-r--r--    1 root     root            0 Jun 26 14:03 edge"},
      {{"edge", 0, 0100644, modified, 0},
       at(modified + half_year) + std::chrono::nanoseconds(1),
       "-rw-r--r--    1 root     root            0 Jun 26  2024 edge"},
      {{"tmp", 0, 0041777, modified, 0}, now, "drwxrwxrwt    0 root     root            0 Jun 26 14:03 tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(long_name(c.info, c.now), c.text);
}

TEST_F(LongName, UsesTheLocalTimeZone) {
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  const FileInfo info{"a", 1, 0100644, utc(2024, 12, 31, 23, 30), 0};
  // 23:30 UTC on the last day of the year, two hours east, becomes 01:30 on the first day of the
  // next.
  EXPECT_EQ(long_name(info, at(info.mtime_sec)), "-rw-r--r--    1 root     root            1 Jan  1 01:30 a");
}

TEST(PutAttrs, WritesSizePermissionsAndTimes) {
  wire::WireWriter out;
  // The fifth field, 999, appears nowhere in the output: both time words come from the mtime.
  put_attrs(out, FileInfo{"f", 5, 0100644, 0x1'2345'6789, 999});
  const std::vector<std::uint8_t> expected = {
      0x00, 0x00, 0x00, 0x0D,                          // flags: size, permissions, times
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // size
      0x00, 0x00, 0x81, 0xA4,                          // regular file, 0644
      0x23, 0x45, 0x67, 0x89,                          // access time, cut to 32 bits
      0x23, 0x45, 0x67, 0x89,                          // modification time
  };
  EXPECT_EQ(out.buffer(), expected);
}

}  // namespace
}  // namespace lark::sftp
