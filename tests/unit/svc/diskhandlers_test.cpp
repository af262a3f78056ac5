/*
 * Tests of the disk handlers that serve SFTP requests from a local directory. They cover the
 * lexical path rules of cleanPath and localPath, paging by listerat, and the read, write, command
 * and listing entry points of root in read-write and read-only mode. Each handler check looks at
 * the FsError kind, its text and the SFTP status it maps to. They also check the lines written to
 * the console through ConsoleCapture and the glob transfer counters. The fixture gives every test
 * its own scratch directory and a umask of 022, so new-file modes can be predicted.
 */
#include "svc/diskhandlers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "glob/counters.h"
#include "platform/sftp/engine.h"
#include "platform/sftp/protocol.h"
#include "svc_fixture.h"

namespace lark::svc {
namespace {

using sftp::FileInfo;
using sftp::FileRequest;
using sftp::FsError;
using Kind = sftp::FsError::Kind;
using Lines = std::vector<std::string>;
using testing::exists;
using testing::isDirectory;
using testing::readFile;
using testing::treeOf;
using testing::writeFile;

// Short names for the SFTP open flags used in the upload cases.
constexpr std::uint32_t kWrite = sftp::kOpenWrite;
constexpr std::uint32_t kAppend = sftp::kOpenAppend;
constexpr std::uint32_t kCreate = sftp::kOpenCreate;
constexpr std::uint32_t kTrunc = sftp::kOpenTruncate;
constexpr std::uint32_t kExcl = sftp::kOpenExclusive;

// Target is used only by the two-path methods Rename, Link and Symlink, and Attrs only by Setstat.
FileRequest req(std::string method, std::string path, std::uint32_t flags = 0, std::vector<std::uint8_t> attrs = {},
                std::string target = {}) {
  FileRequest r;
  r.Method = std::move(method);
  r.Filepath = std::move(path);
  r.Flags = flags;
  r.Attrs = std::move(attrs);
  r.Target = std::move(target);
  return r;
}

// Big-endian, most significant byte first, as SFTP encodes a uint64; be64(4) is seven zero bytes
// and then 4.
std::vector<std::uint8_t> be64(std::uint64_t v) {
  std::vector<std::uint8_t> out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  return out;
}

// ------------------------------------------------------------- path mapping

TEST(CleanPath, LexicalRules) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a//b//", "/a/b"},
      {"a/./b/../c/", "a/c"},
      {"/../x", "/x"},
      {"/a/../../b", "/b"},
      {"../../a", "../../a"},
      {"a/../..", ".."},
      {"a/..", "."},
      {"./a/b/..", "a"},
      {"../a/../b", "../b"},
      {"/..", "/"},
      {"...", "..."},
  };
  // Tracing "a/./b/../c/": "." is dropped, ".." removes b, and the trailing slash goes, giving
  // "a/c". A ".." above "/" disappears, while a leading ".." in a relative path is kept, and "..."
  // is an ordinary name.
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << "in: \"" << c.in << "\"";
}

TEST(LocalPath, JoinsRootAndRequestPath) {
  const struct {
    const char* root;
    const char* path;
    const char* out;
  } cases[] = {
      {"./", "/", "."},
      {"./", "/docs/a.txt", "docs/a.txt"},
      {"./", "/etc/passwd", "etc/passwd"},
      {"/srv/pub/", "/a", "/srv/pub/a"},
      {"/srv/pub", "/", "/srv/pub"},
      {"../pub", "/x", "../pub/x"},
      {"../../pub/.", "/x/y", "../../pub/x/y"},
      {"", "/etc/passwd", "/etc/passwd"},  // an empty root serves the file-system root
      {"", "/", "/"},
      {"/", "/a", "/a"},
      {"srv//pub/", "/a", "srv/pub/a"},
      {"/srv/pub", "../../etc", "/srv/pub/etc"},  // an uncleaned path still stays below the root
      {"./", "", "."},
  };
  // The request path is cleaned as if rooted at "/", so ".." can never climb above the root, and
  // the root itself is cleaned too. For example "../../pub/." with "/x/y" gives "../../pub/x/y",
  // and "./" with "/" gives ".".
  for (const auto& c : cases) {
    EXPECT_EQ(localPath(c.root, c.path), c.out) << "root \"" << c.root << "\" path \"" << c.path << "\"";
  }
}

// ------------------------------------------------------------------ listerat

TEST(Listerat, PagesThroughTheSnapshot) {
  // Entries are named by their index, so each page shows by name which offset it began at.
  std::vector<FileInfo> entries(250);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = std::to_string(i);
  listerat list(entries);
  std::vector<FileInfo> page(100);
  const struct {
    std::int64_t offset;
    std::size_t count;
    Kind error;
  } cases[] = {
      {0, 100, Kind::None}, {100, 100, Kind::None}, {200, 50, Kind::Eof},
      {250, 0, Kind::Eof},  {1000, 0, Kind::Eof},   {-1, 0, Kind::Eof},
  };
  // With a 100-entry page over 250 entries, offset 200 gives the last 50 together with Eof.
  // Offsets at or past the end, and negative ones, give 0 entries and Eof.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto got = list.ListAt(page, c.offset);
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(got.error.kind, c.error);
    for (std::size_t i = 0; i < got.count; ++i) {
      EXPECT_EQ(page[i].name, std::to_string(static_cast<std::size_t>(c.offset) + i));
    }
  }
  // Exactly one page: full page without error, then end of stream.
  listerat hundred(std::vector<FileInfo>(100));
  // A page that ends exactly at the last entry reports no error; only the next call reports Eof.
  EXPECT_EQ(hundred.ListAt(page, 0).error.kind, Kind::None);
  EXPECT_EQ(hundred.ListAt(page, 100).error.kind, Kind::Eof);
  // A listing built from an empty vector returns nothing.
  EXPECT_EQ(listerat({}).ListAt(page, 0).count, 0u);
}

// ------------------------------------------------------------------ handlers

class DiskHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every later step needs the scratch directory, so the test stops at once if it could not be
    // made.
    ASSERT_TRUE(dir_.ok());
    ::umask(022);
  }
  std::string at(const std::string& rel) const { return dir_.at(rel); }
  // Checks an error's kind, its text and the status it becomes for a client.
  static void expectError(const FsError& e, Kind kind, const std::string& text, std::uint32_t status) {
    EXPECT_EQ(e.kind, kind);
    EXPECT_EQ(e.message(), text);
    EXPECT_EQ(sftp::status_for(e).code, status);
  }

  testing::ScratchDir dir_;
  testing::ConsoleCapture console_;
  // The flag is the read-only switch: ro_ refuses every change that rw_ allows.
  root rw_{dir_.path(), false};
  root ro_{dir_.path(), true};
};

// --- downloads

TEST_F(DiskHandlersTest, ReadOpensFilesAndDirectoriesAndCountsThem) {
  writeFile(at("a.txt"), "hello");
  ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
  // Downloads behave the same on both roots, and each successful open adds one to the file
  // counter.
  for (root* r : {&rw_, &ro_}) {
    const std::uint64_t files = glob::GetFilesDn();
    const std::uint64_t bytes = glob::GetBytesDn();
    auto got = r->Fileread(req("Get", "/a.txt"));
    ASSERT_TRUE(got.error.ok());
    ASSERT_NE(got.value, nullptr);
    EXPECT_EQ(console_.take(), (Lines{"> GET /a.txt", "< Sending /a.txt"}));
    EXPECT_EQ(glob::GetFilesDn() - files, 1u);
    std::vector<std::uint8_t> buffer(16);
    // "hello" read from offset 1 into 16 bytes yields "ello": 4 bytes and Eof, because the read
    // fell short. The byte counter rises by those 4.
    const auto read = got.value->ReadAt(buffer, 1);
    EXPECT_EQ(read.count, 4u);
    EXPECT_EQ(read.error.kind, Kind::Eof);
    EXPECT_EQ(glob::GetBytesDn() - bytes, 4u);
    EXPECT_TRUE(got.value->Close().ok());

    // A directory opens (and counts); reading it fails.
    auto dirOpen = r->Fileread(req("Get", "/d"));
    ASSERT_TRUE(dirOpen.error.ok());
    // The directory open counted too, so the counter now stands 2 above its start.
    EXPECT_EQ(glob::GetFilesDn() - files, 2u);
    expectError(dirOpen.value->ReadAt(buffer, 0).error, Kind::Path, "read " + at("d") + ": is a directory",
                sftp::kFxFailure);
    EXPECT_TRUE(dirOpen.value->Close().ok());
    // The console lines of the directory open are only drained, so the next loop pass starts
    // empty.
    console_.take();
  }
}

// Without care the open of a named pipe would wait for a writer forever.
TEST_F(DiskHandlersTest, ReadOfANamedPipeDoesNotBlock) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  // The open of the pipe returns at once, and it is the read that then fails.
  auto got = rw_.Fileread(req("Get", "/pipe"));
  ASSERT_TRUE(got.error.ok()) << got.error.message();
  std::vector<std::uint8_t> buffer(8);
  expectError(got.value->ReadAt(buffer, 0).error, Kind::Path, "read " + at("pipe") + ": illegal seek",
              sftp::kFxFailure);
  EXPECT_TRUE(got.value->Close().ok());
}

TEST_F(DiskHandlersTest, ReadOfMissingFileCountsNothing) {
  const std::uint64_t files = glob::GetFilesDn();
  // A missing path gives no handle, a no-such-file status, and an "! Error:" console line, and the
  // counter stays where it was.
  auto got = rw_.Fileread(req("Get", "/nope/x"));
  EXPECT_EQ(got.value, nullptr);
  const std::string text = "open " + at("nope/x") + ": no such file or directory";
  expectError(got.error, Kind::Path, text, sftp::kFxNoSuchFile);
  EXPECT_EQ(console_.take(), (Lines{"> GET /nope/x", "! Error: " + text}));
  EXPECT_EQ(glob::GetFilesDn(), files);
}

// --- uploads

TEST_F(DiskHandlersTest, WriteHonoursOpenFlags) {
  const std::string ten = "0123456789";
  const struct {
    const char* name;
    std::uint32_t flags;
    bool existing;          // "0123456789" is there before the open
    // For cases that succeed, "AB" is written at offset 0. Over the existing ten bytes
    // "0123456789" that gives "AB23456789". After truncation or creation only "AB" remains, and
    // kAppend still writes at the offset given.
    std::string errorText;  // empty: the open succeeds ("<p>" stands for the local path)
    std::uint32_t status;
    std::string after;  // content once "AB" was written at offset 0 ("<missing>": absent)
  } cases[] = {
      {"truncate creates", kWrite | kCreate | kTrunc, false, "", 0, "AB"},
      {"truncate empties", kWrite | kTrunc, true, "", 0, "AB"},
      {"create without truncate creates", kWrite | kCreate, false, "", 0, "AB"},
      {"create without truncate keeps", kWrite | kCreate, true, "", 0, "AB23456789"},
      {"write only overwrites in place", kWrite, true, "", 0, "AB23456789"},
      {"append does not move writes", kWrite | kAppend, true, "", 0, "AB23456789"},
      {"write only needs the file", kWrite, false, "open <p>: no such file or directory", sftp::kFxNoSuchFile,
       "<missing>"},
      {"exclusive creates", kWrite | kCreate | kExcl, false, "", 0, "AB"},
      {"exclusive refuses existing", kWrite | kCreate | kExcl, true, "open <p>: file exists", sftp::kFxFailure, ten},
      {"exclusive with truncate refuses existing", kWrite | kCreate | kTrunc | kExcl, true, "open <p>: file exists",
       sftp::kFxFailure, ten},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file name, so what one case leaves behind cannot affect another.
    const std::string rel = "up" + std::to_string(n++);
    if (c.existing) writeFile(at(rel), ten);
    const std::uint64_t files = glob::GetFilesUp();
    auto got = rw_.Filewrite(req("Put", "/" + rel, c.flags));
    const Lines lines = console_.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "> PUT /" + rel);
    if (c.errorText.empty()) {
      ASSERT_TRUE(got.error.ok()) << got.error.message();
      EXPECT_EQ(lines, (Lines{"> PUT /" + rel, "< Receiving /" + rel}));
      EXPECT_EQ(glob::GetFilesUp() - files, 1u);
      const std::uint64_t bytes = glob::GetBytesUp();
      const std::vector<std::uint8_t> ab{'A', 'B'};
      EXPECT_TRUE(got.value->WriteAt(ab, 0).error.ok());
      EXPECT_EQ(glob::GetBytesUp() - bytes, 2u);
      EXPECT_TRUE(got.value->Close().ok());
    } else {
      std::string text = c.errorText;
      // The local path is known only at run time, so it replaces the placeholder here.
      text.replace(text.find("<p>"), 3, at(rel));
      expectError(got.error, Kind::Path, text, c.status);
      EXPECT_EQ(lines, (Lines{"> PUT /" + rel, "! Error: " + text}));
      EXPECT_EQ(glob::GetFilesUp(), files);
    }
    // A refused exclusive open leaves the old content in place, and a refused plain write creates
    // nothing.
    EXPECT_EQ(readFile(at(rel)), c.after);
  }
}

TEST_F(DiskHandlersTest, NewUploadsGetMode0666LessUmask) {
  ::umask(027);
  auto got = rw_.Filewrite(req("Put", "/new", kWrite | kCreate));
  ASSERT_TRUE(got.error.ok());
  EXPECT_TRUE(got.value->Close().ok());
  struct stat st {};
  ASSERT_EQ(::stat(at("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(DiskHandlersTest, WriteRefusals) {
  writeFile(at("keep"), "0123456789");
  ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("d", at("ld").c_str()), 0);
  // The tree snapshot taken here is compared at the end, to show that no refusal created or
  // changed anything.
  const std::string before = treeOf(dir_.path());
  const struct {
    root* r;
    const char* path;
    const char* console;
    const char* text;
  } cases[] = {
      {&ro_, "/fresh", "! Error: this is a read-only connection", "permission denied"},
      {&ro_, "/keep", "! Error: this is a read-only connection", "permission denied"},
      {&ro_, "/d", "! Error: this is a read-only connection", "permission denied"},
      {&rw_, "/d", "! Error: conflict with existing directory name", "invalid argument"},
      {&rw_, "/ld", "! Error: conflict with existing directory name", "invalid argument"},  // link to a dir
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::uint64_t files = glob::GetFilesUp();
    auto got = c.r->Filewrite(req("Put", c.path, kWrite | kCreate | kTrunc));
    EXPECT_EQ(got.value, nullptr);
    expectError(got.error, Kind::Plain, c.text, sftp::kFxFailure);
    EXPECT_EQ(console_.take(), (Lines{std::string("> PUT ") + c.path, c.console}));
    EXPECT_EQ(glob::GetFilesUp(), files);
  }
  EXPECT_EQ(treeOf(dir_.path()), before);
}

// --- console text from the client

TEST_F(DiskHandlersTest, ControlBytesAreEscapedOnTheConsoleOnly) {
  const std::string evil = "/a\x1b[31m\nb";
  // The client path holds an escape sequence and a newline.
  auto got = rw_.Fileread(req("Get", evil));
  const std::string text = "open " + at("a\x1b[31m\nb") + ": no such file or directory";
  EXPECT_EQ(got.error.message(), text);  // the client sees the raw name
  // The console shows control bytes as \xNN, here \x1b and \x0a, while the client text keeps them
  // raw.
  EXPECT_EQ(console_.take(), (Lines{"> GET /a\\x1b[31m\\x0ab", "! Error: " + logger::escapeControl(text)}));

  // Tab and CR in both rename paths are escaped as well, and the error line is only checked for
  // having no raw tab or CR.
  EXPECT_FALSE(rw_.Filecmd(req("Rename", "/x\ty", 0, {}, "/z\rw")).ok());
  const Lines lines = console_.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "> Move/rename /x\\x09y to /z\\x0dw");
  EXPECT_EQ(lines[1].find_first_of("\t\r"), std::string::npos);
}

// --- commands

TEST_F(DiskHandlersTest, ReadOnlyRootRefusesEveryChange) {
  writeFile(at("f"), "0123456789");
  ASSERT_EQ(::mkdir(at("empty").c_str(), 0755), 0);
  const std::string before = treeOf(dir_.path());
  // Each change method is refused with the same client text and the same console line, and the
  // tree stays unchanged.
  const struct {
    FileRequest r;
    const char* in;
  } cases[] = {
      {req("Setstat", "/f", 0x1, be64(0)), "> Set metadata for /f"},
      {req("Rename", "/f", 0, {}, "/g"), "> Move/rename /f to /g"},
      {req("Remove", "/f"), "> Delete /f"},
      {req("Rmdir", "/empty"), "> Delete /empty"},
      {req("Mkdir", "/new/sub"), "> Make directory /new/sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r.Method);
    // Setstat, Rename, Remove, Rmdir and Mkdir all get the same Plain "permission denied" with a
    // failure status.
    expectError(ro_.Filecmd(c.r), Kind::Plain, "permission denied", sftp::kFxFailure);
    EXPECT_EQ(console_.take(), (Lines{c.in, "! Error: this is a read-only connection"}));
  }
  EXPECT_EQ(treeOf(dir_.path()), before);
}

TEST_F(DiskHandlersTest, LinksAreRefusedInBothModes) {
  writeFile(at("f"), "x");
  for (root* r : {&rw_, &ro_}) {
    // Hard and symbolic links are refused on both roots, and the client text differs from the
    // console text. The checks below show that nothing was created.
    expectError(r->Filecmd(req("Link", "/f", 0, {}, "/hard")), Kind::Plain, "hard links not suopported",
                sftp::kFxFailure);
    EXPECT_EQ(console_.take(), (Lines{"> Link /f", "! Error: links are not supported"}));
    expectError(r->Filecmd(req("Symlink", "/f", 0, {}, "/soft")), Kind::Plain, "symlinks not suopported",
                sftp::kFxFailure);
    EXPECT_EQ(console_.take(), (Lines{"> Symlink /f", "! Error: symlinks are not supported"}));
  }
  EXPECT_FALSE(exists(at("hard")));
  EXPECT_FALSE(exists(at("soft")));
}

TEST_F(DiskHandlersTest, OtherMethodsSucceedSilently) {
  for (root* r : {&rw_, &ro_}) {
    // Chown and an empty method name succeed with no effect and no console output.
    EXPECT_TRUE(r->Filecmd(req("Chown", "/f")).ok());
    EXPECT_TRUE(r->Filecmd(req("", "/f")).ok());
    // Filelist with a method it does not handle returns neither a lister nor an error.
    auto listed = r->Filelist(req("Get", "/"));
    EXPECT_EQ(listed.value, nullptr);
    EXPECT_TRUE(listed.error.ok());
  }
  EXPECT_EQ(console_.take(), Lines{});
}

// Flag 0x1 marks an 8-byte size, 0x4 a 4-byte permissions field, and 0x8 8 bytes of times. Only
// the size is applied: a size of 100 pads the ten bytes with 90 zeros. With 0x1|0x4|0x8 the 12
// bytes after the size are read past and ignored. Seven bytes are one short of a size and give
// "bad message", and 2^63 is refused by truncate with invalid argument.
TEST_F(DiskHandlersTest, SetstatAppliesTheSizeOnly) {
  const std::string ten = "0123456789";
  ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
  const struct {
    const char* name;
    std::uint32_t flags;
    std::vector<std::uint8_t> attrs;
    Kind kind;
    std::string text;  // "<p>" stands for the local path
    std::uint32_t status;
    std::string after;
  } cases[] = {
      {"size 0 empties", 0x1, be64(0), Kind::None, "", 0, ""},
      {"size 4 cuts", 0x1, be64(4), Kind::None, "", 0, "0123"},
      {"size 100 extends with zeros", 0x1, be64(100), Kind::None, "", 0, ten + std::string(90, '\0')},
      {"size with more fields after it", 0x1 | 0x4 | 0x8,
       [] {
         auto v = be64(3);
         v.insert(v.end(), 12, 0xFF);
         return v;
       }(),
       Kind::None, "", 0, "012"},
      {"times only", 0x8, std::vector<std::uint8_t>(8, 0x11), Kind::None, "", 0, ten},
      {"permissions only", 0x4, {0, 0, 0, 0}, Kind::None, "", 0, ten},
      {"size of 2^63 fails", 0x1, be64(1ull << 63), Kind::Path, "truncate <p>: invalid argument", sftp::kFxFailure,
       ten},
      {"size cut short is refused", 0x1, {0, 0, 0, 0, 0, 0, 0}, Kind::Plain, "bad message", sftp::kFxFailure, ten},
      {"size bit without attributes is refused", 0x1, {}, Kind::Plain, "bad message", sftp::kFxFailure, ten},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "s" + std::to_string(n++);
    writeFile(at(rel), ten);
    const FsError e = rw_.Filecmd(req("Setstat", "/" + rel, c.flags, c.attrs));
    std::string text = c.text;
    // Only texts naming the local path contain the placeholder; the others stay as they are.
    if (const auto p = text.find("<p>"); p != std::string::npos) text.replace(p, 3, at(rel));
    if (c.kind == Kind::None) {
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(console_.take(), (Lines{"> Set metadata for /" + rel, "< Metadata set"}));
    } else {
      expectError(e, c.kind, text, c.status);
      // A failed size change is reported to the client; "< Metadata set" is not logged.
      EXPECT_EQ(console_.take(), (Lines{"> Set metadata for /" + rel, "! Error: " + text}));
    }
    EXPECT_EQ(readFile(at(rel)), c.after);
  }

  // Objects that cannot be opened for writing.
  expectError(rw_.Filecmd(req("Setstat", "/d", 0x1, be64(0))), Kind::Path, "open " + at("d") + ": is a directory",
              sftp::kFxFailure);
  expectError(rw_.Filecmd(req("Setstat", "/missing", 0x8, std::vector<std::uint8_t>(8))), Kind::Path,
              "open " + at("missing") + ": no such file or directory", sftp::kFxNoSuchFile);
  EXPECT_FALSE(exists(at("missing")));
}

TEST_F(DiskHandlersTest, RenameRules) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // created with their own name as content
    std::vector<const char*> dirs;
    const char* from;
    const char* to;
    int err;            // 0: success
    const char* gone;   // must no longer exist afterwards (or nullptr)
    const char* check;  // must exist afterwards holding `content` (or be a directory when content is null)
    const char* content;
  };
  // A directory at the new name is refused with EEXIST even when it is empty or is the source
  // itself, while a file onto itself succeeds. Failures are TwoPath errors naming both local
  // paths, and only ENOENT maps to the no-such-file status.
  const Case cases[] = {
      {"plain move", {"a"}, {}, "/a", "/b", 0, "a", "b", "a"},
      {"replaces a file", {"a", "b"}, {}, "/a", "/b", 0, "a", "b", "a"},
      {"file onto itself", {"a"}, {}, "/a", "/a", 0, nullptr, "a", "a"},
      {"into a directory path", {"a"}, {"d"}, "/a", "/d/a", 0, "a", "d/a", "a"},
      {"onto a directory", {"a"}, {"d"}, "/a", "/d", EEXIST, nullptr, "a", "a"},
      {"onto an empty directory", {}, {"d", "e"}, "/d", "/e", EEXIST, nullptr, "d", nullptr},
      {"directory onto itself", {}, {"d"}, "/d", "/d", EEXIST, nullptr, "d", nullptr},
      {"missing source", {}, {}, "/nope", "/b", ENOENT, nullptr, nullptr, nullptr},
      {"missing source onto a directory", {}, {"d"}, "/nope", "/d", ENOENT, nullptr, "d", nullptr},
      {"missing target parent", {"a"}, {}, "/a", "/no/b", ENOENT, nullptr, "a", "a"},
      {"directory into itself", {}, {"d"}, "/d", "/d/sub", EINVAL, nullptr, "d", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh directory and root, so the cases do not depend on each other's files.
    testing::ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    root r(scratch.path(), false);
    for (const char* d : c.dirs) ASSERT_EQ(::mkdir(scratch.at(d).c_str(), 0755), 0);
    for (const char* f : c.files) writeFile(scratch.at(f), f);
    const FsError e = r.Filecmd(req("Rename", c.from, 0, {}, c.to));
    // The expected error names the paths the same way the handler maps them, through localPath.
    const std::string from = localPath(scratch.path(), c.from);
    const std::string to = localPath(scratch.path(), c.to);
    const std::string in = std::string("> Move/rename ") + c.from + " to " + c.to;
    if (c.err == 0) {
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(console_.take(), (Lines{in, "< Object renamed"}));
    } else {
      const std::string text = "rename " + from + " " + to + ": " + sftp::describe_errno(c.err);
      expectError(e, Kind::TwoPath, text, c.err == ENOENT ? sftp::kFxNoSuchFile : sftp::kFxFailure);
      EXPECT_EQ(console_.take(), (Lines{in, "! Error: " + text}));
    }
    if (c.gone != nullptr) {
      EXPECT_FALSE(exists(scratch.at(c.gone)));
    }
    if (c.check != nullptr) {
      if (c.content != nullptr) {
        EXPECT_EQ(readFile(scratch.at(c.check)), c.content);
      } else {
        EXPECT_TRUE(isDirectory(scratch.at(c.check)));
      }
    }
  }
}

// A directory at the new name is accepted when it is the old directory
// itself reached through another spelling (here a link in the path).
TEST_F(DiskHandlersTest, RenameOntoTheSameDirectoryUnderAnotherNameSucceeds) {
  ASSERT_EQ(::mkdir(at("real").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("real/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", at("alias").c_str()), 0);
  // /alias/sub reaches the very directory /real/sub, so the rename goes ahead, and the directory
  // is still found under its first name.
  EXPECT_TRUE(rw_.Filecmd(req("Rename", "/real/sub", 0, {}, "/alias/sub")).ok());
  EXPECT_EQ(console_.take(), (Lines{"> Move/rename /real/sub to /alias/sub", "< Object renamed"}));
  EXPECT_TRUE(isDirectory(at("real/sub")));
}

TEST_F(DiskHandlersTest, RemoveDeletesFilesAndEmptyDirectories) {
  writeFile(at("f"), "x");
  writeFile(at("g"), "x");
  ASSERT_EQ(::mkdir(at("empty").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("empty2").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("full").c_str(), 0755), 0);
  writeFile(at("full/x"), "x");
  ASSERT_EQ(::symlink("full", at("link").c_str()), 0);
  const struct {
    const char* method;
    const char* path;
    int err;  // 0: success
  } cases[] = {
      {"Remove", "/f", 0},
      {"Rmdir", "/g", 0},       // RMDIR deletes a file
      {"Remove", "/empty", 0},  // REMOVE deletes an empty directory
      {"Rmdir", "/empty2", 0},
      {"Remove", "/link", 0},  // the link goes, its target stays
      {"Remove", "/full", ENOTEMPTY},
      {"Rmdir", "/full", ENOTEMPTY},
      {"Remove", "/missing", ENOENT},
      {"Remove", "/full/x/y", ENOTDIR},  // a file in the middle of the path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const FsError e = rw_.Filecmd(req(c.method, c.path));
    const std::string in = std::string("> Delete ") + c.path;
    if (c.err == 0) {
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(console_.take(), (Lines{in, "< Object deleted"}));
      EXPECT_FALSE(exists(localPath(dir_.path(), c.path)));
    } else {
      const std::string text = "remove " + localPath(dir_.path(), c.path) + ": " + sftp::describe_errno(c.err);
      expectError(e, Kind::Path, text, c.err == ENOENT ? sftp::kFxNoSuchFile : sftp::kFxFailure);
      EXPECT_EQ(console_.take(), (Lines{in, "! Error: " + text}));
    }
  }
  // The link removal and the failed deletes leave the non-empty directory's file unchanged.
  EXPECT_EQ(readFile(at("full/x")), "x");
}

TEST_F(DiskHandlersTest, MkdirCreatesMissingParents) {
  ::umask(027);
  writeFile(at("file"), "x");
  ASSERT_EQ(::mkdir(at("have").c_str(), 0700), 0);
  const struct {
    const char* path;
    const char* errPath;  // nullptr: success; else the path named in the "not a directory" error
  } cases[] = {
      {"/a/b/c", nullptr}, {"/a/b", nullptr},  // exists already
      {"/have", nullptr},  {"/", nullptr},
      {"/file", "file"},   {"/file/sub/deeper", "file"},  // the parent's failure is the result
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FsError e = rw_.Filecmd(req("Mkdir", c.path));
    const std::string in = std::string("> Make directory ") + c.path;
    if (c.errPath == nullptr) {
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(console_.take(), (Lines{in, "< Directory created"}));
      EXPECT_TRUE(isDirectory(localPath(dir_.path(), c.path)));
    } else {
      const std::string text = "mkdir " + at(c.errPath) + ": not a directory";
      expectError(e, Kind::Path, text, sftp::kFxFailure);
      EXPECT_EQ(console_.take(), (Lines{in, "! Error: " + text}));
    }
  }
  for (const char* made : {"a", "a/b", "a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(::stat(at(made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << made;
  }
  EXPECT_EQ(readFile(at("file")), "x");
}

// --- listings and information

TEST_F(DiskHandlersTest, ListGivesASortedSnapshotWithLinksUnfollowed) {
  // Names sort by byte value, so "B" (0x42) and "_" (0x5F) come before lower-case "a".
  for (const char* f : {"b", "a", "B", "_"}) writeFile(at(f), f);
  ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
  writeFile(at("dir/inner"), "12345");
  ASSERT_EQ(::symlink("does-not-exist", at("link").c_str()), 0);
  ASSERT_EQ(::symlink("dir", at("dirlink").c_str()), 0);

  auto got = rw_.Filelist(req("List", "/"));
  ASSERT_TRUE(got.error.ok()) << got.error.message();
  EXPECT_EQ(console_.take(), (Lines{"> List /", "< Sending directory list"}));
  std::vector<FileInfo> page(100);
  const auto read = got.value->ListAt(page, 0);
  EXPECT_EQ(read.error.kind, Kind::Eof);
  // Seven entries, with no "." or "..".
  ASSERT_EQ(read.count, 7u);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < read.count; ++i) names.push_back(page[i].name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "b", "dir", "dirlink", "link"}));
  EXPECT_TRUE(S_ISREG(page[0].mode));
  EXPECT_EQ(page[0].size, 1);
  EXPECT_TRUE(page[4].is_dir());
  // Entries are taken without following links: both links show as links, and a link's size is the
  // length of its target text, 14 for "does-not-exist".
  EXPECT_TRUE(S_ISLNK(page[5].mode));
  EXPECT_TRUE(S_ISLNK(page[6].mode));
  EXPECT_EQ(page[6].size, static_cast<std::int64_t>(std::string("does-not-exist").size()));

  // Removing a file after the open does not change the snapshot.
  ASSERT_EQ(::unlink(at("a").c_str()), 0);
  // The entries were read when the list was opened: offset 2 still starts at the deleted "a", with
  // 5 entries to the end.
  EXPECT_EQ(got.value->ListAt(page, 2).count, 5u);
  EXPECT_EQ(page[0].name, "a");

  // A link to a directory lists the target's entries.
  auto viaLink = ro_.Filelist(req("List", "/dirlink"));
  ASSERT_TRUE(viaLink.error.ok());
  // Here the link is followed, so the lister holds the single entry of the target directory.
  const auto inner = viaLink.value->ListAt(page, 0);
  ASSERT_EQ(inner.count, 1u);
  EXPECT_EQ(page[0].name, "inner");
  EXPECT_EQ(page[0].size, 5);
}

TEST_F(DiskHandlersTest, ListOfANonDirectory) {
  writeFile(at("f"), "x");
  for (const char* path : {"/f", "/missing", "/f/below"}) {
    SCOPED_TRACE(path);
    auto got = rw_.Filelist(req("List", path));
    EXPECT_EQ(got.value, nullptr);
    // A file, a missing path and a path below a file all give the same Errno error with ENOTDIR,
    // and the console repeats the client's path.
    expectError(got.error, Kind::Errno, "not a directory", sftp::kFxFailure);
    EXPECT_EQ(got.error.err, ENOTDIR);
    EXPECT_EQ(console_.take(),
              (Lines{std::string("> List ") + path, std::string("! Error: ") + path + " is not a directory"}));
  }
}

TEST_F(DiskHandlersTest, StatFollowsLinks) {
  writeFile(at("five"), "12345");
  ASSERT_EQ(::chmod(at("five").c_str(), 0644), 0);
  // The access time is left alone and only the modification time is set, down to the nanosecond.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("five").c_str(), times, 0), 0);
  ASSERT_EQ(::symlink("five", at("link").c_str()), 0);
  ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);

  for (const char* path : {"/five", "/link"}) {
    SCOPED_TRACE(path);
    // Stat follows the link, so both paths report the file's own size, mode and time.
    auto got = ro_.Filelist(req("Stat", path));
    ASSERT_TRUE(got.error.ok());
    EXPECT_EQ(console_.take(), (Lines{std::string("> Stat ") + path, "< Sending object information"}));
    std::vector<FileInfo> one(1);
    const auto read = got.value->ListAt(one, 0);
    ASSERT_EQ(read.count, 1u);
    EXPECT_EQ(read.error.kind, Kind::None);
    EXPECT_EQ(one[0].size, 5);
    // 0x81A4 is the regular-file type bits together with the 0644 set by chmod above.
    EXPECT_EQ(one[0].mode, 0x81A4u);
    EXPECT_EQ(one[0].mtime_sec, 1600000000);
    EXPECT_EQ(one[0].mtime_nsec, 5);
  }
  auto top = rw_.Filelist(req("Stat", "/"));
  ASSERT_TRUE(top.error.ok());
  std::vector<FileInfo> one(1);
  ASSERT_EQ(top.value->ListAt(one, 0).count, 1u);
  EXPECT_TRUE(one[0].is_dir());
  console_.take();

  const struct {
    const char* path;
    int err;
  } failures[] = {{"/missing", ENOENT}, {"/five/x", ENOTDIR}};
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path);
    auto got = rw_.Filelist(req("Stat", c.path));
    EXPECT_EQ(got.value, nullptr);
    const std::string text = "stat " + localPath(dir_.path(), c.path) + ": " + sftp::describe_errno(c.err);
    expectError(got.error, Kind::Path, text, c.err == ENOENT ? sftp::kFxNoSuchFile : sftp::kFxFailure);
    // A failed stat is logged with a "does not exist" line for every errno, while the client still
    // gets the precise error.
    EXPECT_EQ(console_.take(),
              (Lines{std::string("> Stat ") + c.path, "< Informing client that the object does not exist"}));
  }
}

TEST_F(DiskHandlersTest, ReadlinkGivesTheStoredTargetText) {
  writeFile(at("f"), "x");
  const std::string longTarget(3000, 'x');
  const struct {
    const char* name;
    std::string target;
  } links[] = {{"rel", "f"}, {"dangling", "../no/such/thing"}, {"abs", "/etc/hostname"}, {"long", longTarget}};
  for (const auto& l : links) {
    SCOPED_TRACE(l.name);
    ASSERT_EQ(::symlink(l.target.c_str(), at(l.name).c_str()), 0);
    auto got = ro_.Filelist(req("Readlink", std::string("/") + l.name));
    ASSERT_TRUE(got.error.ok()) << got.error.message();
    EXPECT_EQ(console_.take(), (Lines{std::string("> Readlink /") + l.name, "< Sending symlink information"}));
    std::vector<FileInfo> one(1);
    ASSERT_EQ(got.value->ListAt(one, 0).count, 1u);
    EXPECT_EQ(one[0].name, l.target);
  }

  const struct {
    const char* path;
    int err;
    std::uint32_t status;
  } failures[] = {{"/f", EINVAL, sftp::kFxFailure}, {"/missing", ENOENT, sftp::kFxNoSuchFile}};
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path);
    auto got = rw_.Filelist(req("Readlink", c.path));
    EXPECT_EQ(got.value, nullptr);
    const std::string text = "readlink " + localPath(dir_.path(), c.path) + ": " + sftp::describe_errno(c.err);
    expectError(got.error, Kind::Path, text, c.status);
    EXPECT_EQ(console_.take(), (Lines{std::string("> Readlink ") + c.path, "! Error: " + text}));
  }
}

// With a relative root every path is resolved against the working directory
// and error texts show the relative local path.
TEST_F(DiskHandlersTest, RelativeRootWorksFromTheWorkingDirectory) {
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // All three calls run while the working directory is the scratch directory; their results are
  // checked only after it is restored.
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  ASSERT_EQ(::mkdir("docs", 0755), 0);
  root here("./", false);
  EXPECT_TRUE(here.Filecmd(req("Mkdir", "/docs/new")).ok());
  // "/../../docs" is cleaned to "/docs", so it lists the directory just made.
  auto listed = here.Filelist(req("List", "/../../docs"));  // cleaned paths never climb out
  auto missing = here.Filelist(req("Stat", "/docs/a.txt"));
  ASSERT_EQ(::chdir(cwd), 0);

  ASSERT_TRUE(listed.error.ok()) << listed.error.message();
  std::vector<FileInfo> page(10);
  ASSERT_EQ(listed.value->ListAt(page, 0).count, 1u);
  EXPECT_EQ(page[0].name, "new");
  // The error text shows the local path relative to the root "./", with no leading "./".
  EXPECT_EQ(missing.error.message(), "stat docs/a.txt: no such file or directory");
  EXPECT_TRUE(isDirectory(at("docs/new")));
}

}  // namespace
}  // namespace lark::svc
