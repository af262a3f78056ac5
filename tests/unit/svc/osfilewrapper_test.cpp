/*
 * Exercises FileWrapper, which pairs an open descriptor with its path and offers positional reads
 * and writes, status queries, truncation and closing. Each test creates files in a scratch
 * directory, opens them with ::open and passes the raw descriptor and path to the wrapper. Results
 * carry a byte count and an FsError whose kind and message are checked; messages have the form
 * "operation path: reason", or just the reason for invalid-argument cases. Reads and writes are
 * also checked against the global byte counters in glob.
 */
#include "svc/osfilewrapper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "glob/counters.h"
#include "svc_fixture.h"

namespace lark::svc {
namespace {

using sftp::FsError;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

// Copies the characters of s into a byte vector so it can be passed to WriteAt.
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
// Keeps only the first n bytes; n must not exceed v.size(), which holds because callers pass the
// count a read reported.
std::string textOf(const std::vector<std::uint8_t>& v, std::size_t n) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)};
}

class FileWrapperTest : public ::testing::Test {
 protected:
  // A failed scratch directory stops the test before any file is opened in it.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  // Opens `rel` inside the scratch directory with `flags`.
  FileWrapper open(const std::string& rel, int flags) {
    // Every descriptor gets O_CLOEXEC; mode 0644 matters only with O_CREAT, and a failed ::open
    // hands -1 to the wrapper unchanged.
    return FileWrapper(::open(dir_.at(rel).c_str(), flags | O_CLOEXEC, 0644), dir_.at(rel));
  }
  ScratchDir dir_;
};

TEST_F(FileWrapperTest, ReadAtFillsBufferOrReportsEndOfFile) {
  writeFile(dir_.at("f"), "0123456789");
  struct Case {
    std::size_t length;
    std::int64_t offset;
    std::string data;
    FsError::Kind error;
  };
  // Against the 10-byte file, {8, 6} asks for 8 bytes but only offsets 6 to 9 exist, so 4 bytes
  // come back together with Eof.
  const Case cases[] = {
      {4, 0, "0123", FsError::Kind::None},         // buffer filled
      {10, 0, "0123456789", FsError::Kind::None},  // exactly the whole file
      {8, 6, "6789", FsError::Kind::Eof},          // file ends first: data and Eof together
      {4, 10, "", FsError::Kind::Eof},             // at the end: nothing and Eof
      {4, 1000, "", FsError::Kind::Eof},           // past the end
      {0, 3, "", FsError::Kind::None},             // empty buffer: nothing to do
      {0, 1000, "", FsError::Kind::None},
  };
  FileWrapper file = open("f", O_RDONLY);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length << " offset " << c.offset);
    // The 0xEE filler marks unread bytes, and textOf compares only the reported count, so stale
    // filler beyond it is ignored.
    std::vector<std::uint8_t> buffer(c.length, 0xEE);
    // The counter is global, so the test checks the difference rather than an absolute value.
    const std::uint64_t before = glob::GetBytesDn();
    const sftp::IoResult got = file.ReadAt(buffer, c.offset);
    EXPECT_EQ(got.count, c.data.size());
    EXPECT_EQ(textOf(buffer, got.count), c.data);
    EXPECT_EQ(got.error.kind, c.error);
    // The count is added also when it comes with end of file.
    EXPECT_EQ(glob::GetBytesDn() - before, c.data.size());
  }
  EXPECT_TRUE(file.Close().ok());
}

// Negative offsets are rejected as Plain errors before any I/O, so the file keeps its contents.
TEST_F(FileWrapperTest, NegativeOffsetsFailWithoutTouchingTheFile) {
  writeFile(dir_.at("f"), "0123456789");
  FileWrapper file = open("f", O_RDWR);
  std::vector<std::uint8_t> buffer(4);
  const auto read = file.ReadAt(buffer, -1);
  EXPECT_EQ(read.count, 0u);
  EXPECT_EQ(read.error.kind, FsError::Kind::Plain);
  EXPECT_EQ(read.error.message(), "readat " + dir_.at("f") + ": negative offset");

  const auto data = bytesOf("xy");
  // INT64_MIN is the most negative offset and must be rejected the same way as -1.
  const auto wrote = file.WriteAt(data, INT64_MIN);
  EXPECT_EQ(wrote.count, 0u);
  EXPECT_EQ(wrote.error.kind, FsError::Kind::Plain);
  EXPECT_EQ(wrote.error.message(), "writeat " + dir_.at("f") + ": negative offset");
  EXPECT_TRUE(file.Close().ok());
  EXPECT_EQ(readFile(dir_.at("f")), "0123456789");
}

// Reading a directory descriptor reports a Path error prefixed "read", not "readat", and the
// wrapper refuses to act as a writer.
TEST_F(FileWrapperTest, ReadOfADirectoryFailsWithPathError) {
  ASSERT_EQ(::mkdir(dir_.at("d").c_str(), 0755), 0);
  FileWrapper file = open("d", O_RDONLY);
  std::vector<std::uint8_t> buffer(16);
  const auto got = file.ReadAt(buffer, 0);
  EXPECT_EQ(got.count, 0u);
  EXPECT_EQ(got.error.kind, FsError::Kind::Path);
  EXPECT_EQ(got.error.message(), "read " + dir_.at("d") + ": is a directory");
  EXPECT_TRUE(file.IsDir());
  EXPECT_EQ(file.WriterAt().error.message(), "invalid argument");
  EXPECT_EQ(file.WriterAt().value, nullptr);
}

// Writing at offset 1000 into an empty file leaves 1000 zero bytes before the data, giving size
// 1005.
TEST_F(FileWrapperTest, WriteAtGrowsTheFileAndCountsBytes) {
  FileWrapper file = open("up", O_RDWR | O_CREAT | O_TRUNC);
  const auto data = bytesOf("hello");
  const std::uint64_t before = glob::GetBytesUp();
  const auto got = file.WriteAt(data, 1000);
  EXPECT_TRUE(got.error.ok());
  EXPECT_EQ(got.count, 5u);
  EXPECT_EQ(glob::GetBytesUp() - before, 5u);
  EXPECT_EQ(file.Size(), 1005);
  // Overwrite in place: bytes beyond the write stay.
  EXPECT_TRUE(file.WriteAt(bytesOf("HE"), 1000).error.ok());
  EXPECT_TRUE(file.Close().ok());
  EXPECT_EQ(readFile(dir_.at("up")), std::string(1000, '\0') + "HEllo");
}

// The descriptor was opened read-only, so the write fails with the system's bad-descriptor text
// and the file stays "abc".
TEST_F(FileWrapperTest, WriteToReadOnlyDescriptorReportsWriteError) {
  writeFile(dir_.at("f"), "abc");
  FileWrapper file = open("f", O_RDONLY);
  const auto got = file.WriteAt(bytesOf("x"), 0);
  EXPECT_EQ(got.count, 0u);
  EXPECT_EQ(got.error.message(), "write " + dir_.at("f") + ": bad file descriptor");
  EXPECT_EQ(readFile(dir_.at("f")), "abc");
}

TEST_F(FileWrapperTest, CloseTwiceAndWrapperWithoutFile) {
  writeFile(dir_.at("f"), "abc");
  FileWrapper file = open("f", O_RDONLY);
  const int fd = file.RealFile();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(file.Close().ok());
  EXPECT_EQ(file.RealFile(), -1);
  // fcntl on a closed descriptor returns -1, proving Close released it rather than only forgetting
  // it.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the descriptor really is closed
  // A second Close, like closing a wrapper built on -1, reports "invalid argument" without a path.
  EXPECT_EQ(file.Close().message(), "invalid argument");

  FileWrapper none(-1, "nothing");
  EXPECT_EQ(none.Close().message(), "invalid argument");
}

TEST_F(FileWrapperTest, StatusQueriesAndTruncate) {
  writeFile(dir_.at("f"), "0123456789");
  ASSERT_EQ(::chmod(dir_.at("f").c_str(), 0640), 0);
  // UTIME_OMIT leaves the access time alone; the modification time is set to 1700000000 s and
  // 123456789 ns.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir_.at("f").c_str(), times, 0), 0);

  FileWrapper file = open("f", O_RDWR);
  EXPECT_EQ(file.Name(), dir_.at("f"));
  EXPECT_EQ(file.Size(), 10);
  // 0100640 is the regular-file type bit plus permission bits 0640.
  EXPECT_EQ(file.Mode(), 0100640u);
  // ModTime is in nanoseconds: 1700000000 × 10^9 + 123456789.
  EXPECT_EQ(file.ModTime(), 1700000000LL * 1000000000 + 123456789);
  EXPECT_FALSE(file.IsDir());
  // For a regular file, WriterAt returns the wrapper itself.
  EXPECT_EQ(file.WriterAt().value, &file);

  EXPECT_TRUE(file.Truncate(3).ok());
  EXPECT_EQ(file.Size(), 3);
  EXPECT_EQ(file.Truncate(-1).message(), "truncate " + dir_.at("f") + ": invalid argument");
  EXPECT_TRUE(file.Close().ok());
  EXPECT_EQ(readFile(dir_.at("f")), "012");
}

// The engine calls ReadAt and WriteAt from several workers at once on one
// wrapper; positional I/O must keep every call at its own offset.
TEST_F(FileWrapperTest, ConcurrentPositionalWritesAndReadsKeepTheirOffsets) {
  constexpr int kThreads = 8;
  // static lets the lambdas use kChunk without capturing it.
  static constexpr std::size_t kChunk = 4096;
  FileWrapper file = open("big", O_RDWR | O_CREAT | O_TRUNC);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&file, t] {
      const std::vector<std::uint8_t> chunk(kChunk, static_cast<std::uint8_t>('a' + t));
      for (int round = 0; round < 16; ++round) {
        // Chunk index round*8+t gives each of the 128 chunks exactly one writer; for t=2, round=1
        // the offset is (8+2)*4096 = 40960.
        const std::int64_t at = static_cast<std::int64_t>((round * kThreads + t) * kChunk);
        EXPECT_TRUE(file.WriteAt(chunk, at).error.ok());
      }
    });
  }
  for (auto& w : writers) w.join();
  // All writers are joined first, so the size must be exactly 16*8*4096 = 524288 bytes.
  ASSERT_EQ(file.Size(), static_cast<std::int64_t>(16 * kThreads * kChunk));

  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&file, t] {
      std::vector<std::uint8_t> buffer(kChunk);
      for (int round = 0; round < 16; ++round) {
        const std::int64_t at = static_cast<std::int64_t>((round * kThreads + t) * kChunk);
        const auto got = file.ReadAt(buffer, at);
        EXPECT_EQ(got.count, kChunk);
        // Every byte of the chunk must be this thread's letter, so a write landing at a wrong
        // offset would show up here.
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), static_cast<std::uint8_t>('a' + t)),
                  static_cast<std::ptrdiff_t>(kChunk));
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_TRUE(file.Close().ok());
}

}  // namespace
}  // namespace lark::svc
