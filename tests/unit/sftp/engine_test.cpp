// The engine seen from a raw client: packets in, packets out, and the
// FileRequests that reach a recording in-memory handler set.
#include "platform/sftp/engine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "sftp_fakes.h"

namespace lark::sftp {
namespace {

using namespace lark::sftp::testing;
using Kind = RunResult::Kind;

// Reply packet type numbers as they appear on the wire, matching the SFTP version 3 STATUS,
// HANDLE, DATA, NAME and ATTRS types; the VERSION reply has no constant and is checked against the
// literal 2.
constexpr std::uint8_t kStatus = 101, kHandle = 102, kData = 103, kName = 104, kAttrs = 105;

// Everything one engine run leaves behind: what run() returned, the written output split into
// reply packets, and whether the stream ended up closed.
struct RunOutput {
  RunResult result;
  std::vector<ReplyPacket> replies;
  bool stream_closed = false;
};

// Runs an engine over `input` (followed by end of stream) to its end.
RunOutput run_engine(FakeFs& fs, const Bytes& input, EngineOptions options = {}) {
  // No ended flag is passed here, unlike the explicit false in run_after_opens, so once `input` is
  // consumed the engine sees the end of the stream.
  MemoryStream stream(input);
  Engine engine(stream, fs.handlers(), std::move(options));
  RunOutput run;
  // run() returns only when the run is over, so the output split below already holds every reply.
  run.result = engine.run();
  run.replies = split_replies(stream.output());
  run.stream_closed = stream.closed();
  return run;
}

// A client that waits for the replies to its opens before it sends requests
// on the handles, as a real client must (it learns the handle text from the
// reply). Everything after the opens is sent at once.
RunOutput run_after_opens(FakeFs& fs, const std::vector<Bytes>& opens, const Bytes& rest, bool end = true) {
  // Input stays open, so the engine waits for bytes the test feeds later; this lets each open be
  // answered before anything that names its handle is sent.
  MemoryStream stream({}, /*ended=*/false);
  Engine engine(stream, fs.handlers());
  RunOutput run;
  // run() blocks on input, so it gets its own thread while this one feeds bytes; run.result is
  // only read after the join.
  std::thread runner([&] { run.result = engine.run(); });
  // Counts the opens sent so far. Each wait needs at least that many replies, so the second open
  // goes out only after the first has been answered.
  std::size_t answered = 0;
  for (const auto& open : opens) {
    stream.feed(open);
    ++answered;
    // The wait is bounded at twenty seconds, so an engine that never answers fails the expectation
    // instead of hanging the test.
    const bool got = stream.wait_output([&](const Bytes& out) { return split_replies(out).size() >= answered; },
                                        std::chrono::seconds(20));
    EXPECT_TRUE(got) << "no reply to an open";
  }
  // The rest goes in as a single block, so the engine sees every later request back to back and
  // may work on them at the same time.
  stream.feed(rest);
  // If end is false, the join below returns only when the run ends some other way.
  if (end) stream.end_input();
  // Joining first guarantees the output and result are final before they are read.
  runner.join();
  run.replies = split_replies(stream.output());
  run.stream_closed = stream.closed();
  return run;
}

// An ASSERT inside a void helper returns only from the helper, so a reply of the wrong type skips
// the field checks but the calling test goes on. The language tag is expected to be empty in every
// status.
void expect_status(const ReplyPacket& p, std::uint32_t id, std::uint32_t code, const std::string& message) {
  ASSERT_EQ(p.type, kStatus);
  const StatusFields s = parse_status(p);
  EXPECT_EQ(s.id, id);
  EXPECT_EQ(s.code, code);
  EXPECT_EQ(s.message, message);
  EXPECT_EQ(s.language, "");
}

// Default attributes for a listing entry: a regular file with mode 0644, a fixed mtime and zero in
// the last field.
FileInfo entry(std::string name, std::int64_t size = 0, std::uint32_t mode = 0100644) {
  return FileInfo{std::move(name), size, mode, 1700000000, 0};
}

// The realpath between the two INITs shows that a second INIT, even after ordinary requests, gets
// the same full VERSION reply as the first.
TEST(Engine, VersionReplyAnnouncesExtensionsWheneverInitComes) {
  FakeFs fs;
  const RunOutput run =
      run_engine(fs, concat({init_packet(), path_packet(PacketType::Realpath, 1, "."), init_packet()}));
  EXPECT_EQ(run.result.kind, Kind::EndOfStream);
  // After the version word, each extension is written as two length-prefixed strings: the name,
  // then its value.
  const Bytes version = {
      0,   0,   0,   3,  // version 3
      0,   0,   0,   20,  'h', 'a', 'r', 'd', 'l', 'i', 'n', 'k', '@', 'o', 'p', 'e', 'n',
      's', 's', 'h', '.', 'c', 'o', 'm', 0,   0,   0,   1,   '1',  // hardlink, "1"
      0,   0,   0,   24,  'p', 'o', 's', 'i', 'x', '-', 'r', 'e', 'n', 'a', 'm', 'e', '@',
      'o', 'p', 'e', 'n', 's', 's', 'h', '.', 'c', 'o', 'm', 0,   0,   0,   1,   '1',  // posix-rename, "1"
      0,   0,   0,   19,  's', 't', 'a', 't', 'v', 'f', 's', '@', 'o', 'p', 'e', 'n', 's',
      's', 'h', '.', 'c', 'o', 'm', 0,   0,   0,   1,   '2'};  // statvfs, "2"
  ASSERT_EQ(run.replies.size(), 3u);
  EXPECT_EQ(run.replies[0].type, 2);
  EXPECT_EQ(run.replies[0].body, version);
  EXPECT_EQ(run.replies[1].type, kName);
  EXPECT_EQ(run.replies[2].type, 2);
  EXPECT_EQ(run.replies[2].body, version);
}

// Realpath is resolved by the engine itself. For example "a/../../b": "a/.." cancels out, the next
// ".." cannot rise above the root, and "b" gives "/b".
TEST(Engine, RealpathIsAnsweredWithoutAHandler) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{".", "/"}, {"", "/"}, {"/..", "/"}, {"a/../../b", "/b"}, {"/x//y/./", "/x/y"}};
  for (const auto& c : cases) {
    FakeFs fs;
    const RunOutput run = run_engine(fs, path_packet(PacketType::Realpath, 9, c.in));
    ASSERT_EQ(run.replies.size(), 1u);
    ASSERT_EQ(run.replies[0].type, kName);
    std::uint32_t id = 0;
    const auto names = parse_names(run.replies[0], &id);
    EXPECT_EQ(id, 9u);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].name, c.out);
    EXPECT_EQ(names[0].long_name, c.out);
    // A zero flags word with no attribute fields after it.
    EXPECT_EQ(names[0].attrs, (Bytes{0, 0, 0, 0}));
    // No handler saw the request.
    EXPECT_TRUE(fs.requests().empty());
  }
}

// Handle text is a decimal counter that every open and opendir advances, failed ones included. It
// is not the request id, as the stat test shows: there an open with id 3 gets handle "1".
TEST(Engine, HandlesCountFromOneAndFailedOpensUseNumbersUp) {
  FakeFs fs;
  fs.files["/a"] = "x";
  fs.dirs["/d"] = {};
  const RunOutput run =
      run_engine(fs, concat({open_packet(1, "a", kOpenRead), open_packet(2, "/missing", kOpenRead),
                             open_packet(3, "/a", kOpenRead), path_packet(PacketType::Opendir, 4, "/d"),
                             open_packet(5, "/a", kOpenExclusive), open_packet(6, "/a", kOpenRead)}));
  ASSERT_EQ(run.replies.size(), 6u);
  EXPECT_EQ(run.replies[0].type, kHandle);
  EXPECT_EQ(reply_string(run.replies[0]), "1");
  // Error texts give the path without its leading slash, here "missing" for "/missing".
  expect_status(run.replies[1], 2, 2, "open missing: no such file or directory");
  EXPECT_EQ(reply_string(run.replies[2]), "3");
  EXPECT_EQ(reply_string(run.replies[3]), "4");
  // Exclusive on its own is refused with code 4 before any handler runs, and it still uses up
  // number 5.
  expect_status(run.replies[4], 5, 4, "bad file flags");
  EXPECT_EQ(reply_string(run.replies[5]), "6");
  // Handles were left open; closing them turns the end into a failure.
  EXPECT_EQ(run.result.kind, Kind::Failure);
  EXPECT_EQ(run.result.message, "unexpected EOF");
  // Three handles are left from the file opens 1, 3 and 6. The fake counts only file closes, so
  // the directory handle "4" adds nothing, as the readdir test also shows.
  EXPECT_EQ(fs.closes(), 3);
}

// Reading alone, or with exclusive, downloads. Any of write, append, create or truncate uploads.
// Exclusive alone, or no flags at all, is refused.
TEST(Engine, OpenFlagsChooseDownloadUploadOrRefusal) {
  const struct {
    std::uint32_t flags;
    const char* method;  // nullptr: refused with "bad file flags"
  } cases[] = {
      {kOpenRead, "Get"},     {kOpenRead | kOpenExclusive, "Get"},
      {kOpenWrite, "Put"},    {kOpenRead | kOpenWrite, "Put"},
      {kOpenAppend, "Put"},   {kOpenCreate, "Put"},
      {kOpenTruncate, "Put"}, {kOpenExclusive, nullptr},
      {0, nullptr},
  };
  for (const auto& c : cases) {
    FakeFs fs;
    fs.files["/f"] = "data";
    // Every case starts with a fresh FakeFs, so a successful open always yields handle "1" for the
    // Close.
    const RunOutput run =
        run_engine(fs, concat({open_packet(1, "/f", c.flags), handle_packet(PacketType::Close, 2, "1")}));
    ASSERT_EQ(run.replies.size(), 2u);
    const auto requests = fs.requests();
    if (c.method == nullptr) {
      expect_status(run.replies[0], 1, 4, "bad file flags");
      EXPECT_TRUE(requests.empty());
      // A refused open makes no handle, so the Close names an unknown one.
      expect_status(run.replies[1], 2, 4, "bad file descriptor");
      continue;
    }
    EXPECT_EQ(run.replies[0].type, kHandle) << c.flags;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, c.method);
    EXPECT_EQ(requests[0].Filepath, "/f");
    // The flags word reaches the handler unchanged.
    EXPECT_EQ(requests[0].Flags, c.flags);
    expect_status(run.replies[1], 2, 0, "");
    EXPECT_EQ(fs.closes(), 1);
  }
}

// Stat and Lstat both arrive as "Stat", the posix-rename extension as "Rename" and the hardlink
// extension as "Link". Every path, targets included, is cleaned the way Realpath cleans it.
TEST(Engine, RequestsReachHandlersWithCleanedPathsAndMethods) {
  FakeFs fs;
  fs.stats["/etc/passwd"] = entry("passwd");
  fs.files["/up"] = "";
  const Bytes attrs = {0, 0, 0, 0, 0, 0, 0, 9, 0xAA};
  const RunOutput run =
      run_engine(fs, concat({
                         path_packet(PacketType::Stat, 1, "../../etc/passwd"),
                         path_packet(PacketType::Lstat, 2, "/etc//passwd/"),
                         path_packet(PacketType::Remove, 3, "a/../b"),
                         path_packet(PacketType::Rmdir, 4, "/c/."),
                         PacketBuilder(PacketType::Mkdir).u32(5).str("new/dir").u32(4).u32(0755).done(),
                         two_path_packet(PacketType::Rename, 6, "old", "../new"),
                         two_path_packet(PacketType::Symlink, 7, "link", "target"),
                         extended_packet(8, "posix-rename@openssh.com", {"p", "/q/"}),
                         extended_packet(9, "hardlink@openssh.com", {"h1", "h2"}),
                         PacketBuilder(PacketType::Setstat).u32(10).str("s").u32(1).raw(attrs).done(),
                         open_packet(11, "/up", kOpenWrite),
                         PacketBuilder(PacketType::Fsetstat).u32(12).str("1").u32(8).raw({1, 2}).done(),
                         handle_packet(PacketType::Fstat, 13, "1"),
                     }));
  ASSERT_EQ(run.replies.size(), 13u);
  struct Expected {
    const char* method;
    const char* path;
    const char* target;
    std::uint32_t flags;
    Bytes attrs;
  };
  const Expected expected[] = {
      {"Stat", "/etc/passwd", "", 0, {}},
      {"Stat", "/etc/passwd", "", 0, {}},
      {"Remove", "/b", "", 0, {}},
      {"Rmdir", "/c", "", 0, {}},
      {"Mkdir", "/new/dir", "", 0, {}},
      {"Rename", "/old", "/new", 0, {}},
      {"Symlink", "/link", "/target", 0, {}},
      {"Rename", "/p", "/q", 0, {}},
      {"Link", "/h1", "/h2", 0, {}},
      {"Setstat", "/s", "", 1, attrs},
      {"Put", "/up", "", kOpenWrite, {}},
      {"Setstat", "/up", "", 8, {1, 2}},
      {"Stat", "/up", "", 0, {}},
  };
  const auto requests = fs.requests();
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Method, expected[i].method) << i;
    EXPECT_EQ(requests[i].Filepath, expected[i].path) << i;
    EXPECT_EQ(requests[i].Target, expected[i].target) << i;
    EXPECT_EQ(requests[i].Flags, expected[i].flags) << i;
    EXPECT_EQ(requests[i].Attrs, expected[i].attrs) << i;
  }
  // Replies 2 to 9 answer ids 3 to 10, Remove through Setstat, and each one is plain success.
  for (std::uint32_t i = 2; i < 10; ++i) expect_status(run.replies[i], i + 1, 0, "");
  // The fake looks stat results up in `stats`, where "/up" has no entry, even though it exists in
  // `files`.
  expect_status(run.replies[12], 13, 2, "stat up: no such file or directory");
}

// The fake returns cmd_result for the Remove. Codes follow status_for: a bare text gives 4, EPERM
// with one path gives 3 and ENOENT gives 2. The run still ends normally, because handler errors
// end only the request.
TEST(Engine, HandlerErrorsBecomeStatusReplies) {
  const struct {
    FsError error;
    std::uint32_t code;
    const char* message;
  } cases[] = {
      {FsError::none(), 0, ""},
      {FsError::plain("permission denied"), 4, "permission denied"},
      {FsError::path_error("mkdir", "a", EPERM), 3, "mkdir a: operation not permitted"},
      {FsError::two_path("rename", "a", "b", ENOENT), 2, "rename a b: no such file or directory"},
      {FsError::plain("symlinks not suopported"), 4, "symlinks not suopported"},
  };
  for (const auto& c : cases) {
    FakeFs fs;
    fs.cmd_result = c.error;
    const RunOutput run = run_engine(fs, path_packet(PacketType::Remove, 77, "/x"));
    ASSERT_EQ(run.replies.size(), 1u);
    expect_status(run.replies[0], 77, c.code, c.message);
    EXPECT_EQ(run.result.kind, Kind::EndOfStream);
  }
}

// Statvfs is announced in the VERSION reply but still answered with code 8. So are fsync and an
// empty extension name, and none of them reaches a handler.
TEST(Engine, UnservedExtensionsAreUnsupported) {
  FakeFs fs;
  const RunOutput run =
      run_engine(fs, concat({extended_packet(1, "statvfs@openssh.com", {"/"}),
                             extended_packet(2, "fsync@openssh.com", {"1"}), extended_packet(3, "", {})}));
  ASSERT_EQ(run.replies.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) expect_status(run.replies[i], i + 1, 8, "operation unsupported");
  EXPECT_TRUE(fs.requests().empty());
}

// No open precedes these requests, so handle "1" is unknown to each kind of handle request and the
// handlers are never called.
TEST(Engine, UnknownHandlesAreBadFileDescriptors) {
  FakeFs fs;
  const RunOutput run = run_engine(fs, concat({
                                           read_packet(1, "1", 0, 10),
                                           write_packet(2, "1", 0, "x"),
                                           handle_packet(PacketType::Readdir, 3, "1"),
                                           handle_packet(PacketType::Close, 4, "1"),
                                           handle_packet(PacketType::Fstat, 5, "1"),
                                           PacketBuilder(PacketType::Fsetstat).u32(6).str("1").u32(0).done(),
                                       }));
  ASSERT_EQ(run.replies.size(), 6u);
  for (std::uint32_t i = 0; i < 6; ++i) expect_status(run.replies[i], i + 1, 4, "bad file descriptor");
  EXPECT_TRUE(fs.requests().empty());
}

// A download handle serves only Read, an upload handle only Write, and a directory handle only
// Readdir. Any other use gets code 4 and changes nothing.
TEST(Engine, HandlesServeOnlyTheirOwnKindOfRequest) {
  FakeFs fs;
  fs.files["/down"] = "0123456789";
  fs.files["/up"] = "abcdefghij";
  fs.dirs["/dir"] = {entry("e")};
  const RunOutput run = run_after_opens(fs,
                                        {
                                            open_packet(1, "/down", kOpenRead),           // "1"
                                            open_packet(2, "/up", kOpenWrite),            // "2"
                                            path_packet(PacketType::Opendir, 3, "/dir"),  // "3"
                                        },
                                        concat({
                                            read_packet(4, "2", 0, 4),
                                            write_packet(5, "1", 0, "XX"),
                                            handle_packet(PacketType::Readdir, 6, "1"),
                                            read_packet(7, "3", 0, 4),
                                            write_packet(8, "3", 0, "XX"),
                                        }));
  // Replies 0 to 2 answer the three opens.
  ASSERT_EQ(run.replies.size(), 8u);
  expect_status(run.replies[3], 4, 4, "unexpected read packet");
  expect_status(run.replies[4], 5, 4, "unexpected write packet");
  expect_status(run.replies[5], 6, 4, "unexpected dir packet");
  expect_status(run.replies[6], 7, 4, "unexpected read packet");
  expect_status(run.replies[7], 8, 4, "unexpected write packet");
  EXPECT_EQ(fs.file("/down"), "0123456789");
  EXPECT_EQ(fs.file("/up"), "abcdefghij");
  // Not even the Read on download handle "1" got through; the Read that failed was sent on "2" and
  // "3".
  EXPECT_TRUE(fs.read_offsets().empty());
}

TEST(Engine, ReadRepliesCarryTheBytesRead) {
  // A varied byte pattern, so a reply taken from the wrong offset would not compare equal.
  std::string content(100000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
  const struct {
    std::uint64_t offset;
    std::uint32_t length;
    std::size_t expect_bytes;  // SIZE_MAX: SSH_FX_EOF
  } cases[] = {
      {0, 65536, 32768},     // capped
      {99000, 32768, 1000},  // short at the end of the file
      {5, 10, 10},
      {100000, 10, SIZE_MAX},  // at the end: EOF
      {200000, 10, SIZE_MAX},
      {0, 0, 0},  // empty DATA
      {100000, 0, 0},
  };
  for (const auto& c : cases) {
    FakeFs fs;
    fs.files["/f"] = content;
    const RunOutput run =
        run_after_opens(fs, {open_packet(1, "/f", kOpenRead)}, read_packet(2, "1", c.offset, c.length));
    // Reply 0 is the open's handle.
    ASSERT_EQ(run.replies.size(), 2u);
    if (c.expect_bytes == SIZE_MAX) {
      expect_status(run.replies[1], 2, 1, "EOF");
      continue;
    }
    ASSERT_EQ(run.replies[1].type, kData) << c.offset << " " << c.length;
    EXPECT_EQ(reply_id(run.replies[1]), 2u);
    // For example offset 99000 with length 32768 stops at the end of the 100000-byte file, giving
    // 1000 bytes.
    EXPECT_EQ(reply_string(run.replies[1]), content.substr(c.offset, c.expect_bytes));
  }
}

// 0x8000000000000000 read as a signed 64-bit offset is INT64_MIN. The read reaches the fake with
// that offset, and both the read and the write come back as code 4.
TEST(Engine, ReadAndWriteOffsetsAreSigned) {
  FakeFs fs;
  fs.files["/f"] = "abc";
  const std::uint64_t huge = 0x8000000000000000ull;
  const RunOutput run = run_after_opens(fs, {open_packet(1, "/f", kOpenRead), open_packet(2, "/f", kOpenWrite)},
                                        concat({read_packet(3, "1", huge, 10), write_packet(4, "2", huge + 1, "z")}));
  ASSERT_EQ(run.replies.size(), 4u);
  expect_status(run.replies[2], 3, 4, "readat /f: negative offset");
  expect_status(run.replies[3], 4, 4, "writeat /f: negative offset");
  // Only the read was recorded, so exactly one entry is expected.
  EXPECT_EQ(fs.read_offsets(), (std::vector<std::int64_t>{INT64_MIN}));
}

TEST(Engine, WritesLandAtTheirOffsetsAndCloseReportsTheClose) {
  FakeFs fs;
  fs.files["/f"] = "0123456789";
  // Close reports this error for the one close the fake performs.
  fs.close_result = FsError::path_error("close", "f", EIO);
  const RunOutput run =
      run_after_opens(fs, {open_packet(1, "/f", kOpenWrite)},
                      concat({write_packet(2, "1", 0, "abc"), write_packet(3, "1", 12, "Z"),
                              handle_packet(PacketType::Close, 4, "1"), handle_packet(PacketType::Close, 5, "1")}));
  ASSERT_EQ(run.replies.size(), 5u);
  expect_status(run.replies[1], 2, 0, "");
  expect_status(run.replies[2], 3, 0, "");
  expect_status(run.replies[3], 4, 4, "close f: input/output error");
  // The handle is dropped even though its close failed, so a second Close finds it unknown.
  expect_status(run.replies[4], 5, 4, "bad file descriptor");
  // "abc" overwrites bytes 0 to 2. "Z" at offset 12 lies past the old end at 10, so bytes 10 and
  // 11 become zero bytes and the file grows to 13.
  EXPECT_EQ(fs.file("/f"), std::string("abc3456789\0\0Z", 13));
  EXPECT_EQ(fs.closes(), 1);
  // The failed close still removed the handle, so no handle is left open and the run ends as a
  // clean end of stream.
  EXPECT_EQ(run.result.kind, Kind::EndOfStream);
}

// Each case sends two more Readdirs than there are pages, to show that EOF is repeated once the
// listing is done. For example 250 entries give pages of 100, 100 and 50, then EOF twice.
TEST(Engine, ReaddirPagesHoldAHundredEntries) {
  const struct {
    std::size_t entries;
    std::vector<std::size_t> pages;
  } cases[] = {{250, {100, 100, 50}}, {100, {100}}, {0, {}}, {1, {1}}};
  for (const auto& c : cases) {
    FakeFs fs;
    auto& dir = fs.dirs["/d"];
    for (std::size_t i = 0; i < c.entries; ++i) dir.push_back(entry("n" + std::to_string(1000 + i)));
    Bytes input = path_packet(PacketType::Opendir, 1, "/d");
    const std::size_t readdirs = c.pages.size() + 2;
    for (std::size_t i = 0; i < readdirs; ++i) {
      input = concat({input, handle_packet(PacketType::Readdir, static_cast<std::uint32_t>(10 + i), "1")});
    }
    input = concat({input, handle_packet(PacketType::Close, 99, "1")});
    const RunOutput run = run_engine(fs, input);
    // The extra two replies answer the Opendir and the final Close.
    ASSERT_EQ(run.replies.size(), readdirs + 2);
    std::size_t next = 0;
    for (std::size_t page = 0; page < c.pages.size(); ++page) {
      const ReplyPacket& p = run.replies[1 + page];
      ASSERT_EQ(p.type, kName);
      std::uint32_t id = 0;
      const auto names = parse_names(p, &id);
      EXPECT_EQ(id, 10 + page);
      ASSERT_EQ(names.size(), c.pages[page]);
      for (const auto& n : names) EXPECT_EQ(n.name, "n" + std::to_string(1000 + next++));
    }
    // Every entry appears exactly once, in the order the fake listed them.
    EXPECT_EQ(next, c.entries);
    for (std::size_t i = c.pages.size(); i < readdirs; ++i) {
      expect_status(run.replies[1 + i], static_cast<std::uint32_t>(10 + i), 1, "EOF");
    }
    expect_status(run.replies.back(), 99, 0, "");
    EXPECT_EQ(run.result.kind, Kind::EndOfStream);
    // The fake counts only file closes, so closing the directory handle leaves the count at zero.
    EXPECT_EQ(fs.closes(), 0);
  }
}

TEST(Engine, NameEntriesCarryLongNamesAndAttributes) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved_tz = old_tz ? old_tz : "";
  // Long names use local time, so TZ is pinned to UTC to make the expected text fixed.
  setenv("TZ", "UTC", 1);
  tzset();
  FakeFs fs;
  // 2023-11-14 22:13:20 UTC, and a link from 2001.
  fs.dirs["/d"] = {FileInfo{"a.txt", 5, 0100644, 1700000000, 0}, FileInfo{"ln", 3, 0120777, 1000000000, 0}};
  EngineOptions options;
  // "now" is one minute after the mtime of a.txt, so it shows hour and minute, while the link's
  // much older mtime shows a year.
  options.now = [] { return std::chrono::system_clock::from_time_t(1700000000 + 60); };
  const RunOutput run = run_engine(
      fs, concat({path_packet(PacketType::Opendir, 1, "/d"), handle_packet(PacketType::Readdir, 2, "1")}), options);
  // TZ is restored before the first ASSERT, so a failing check cannot leave the changed zone to
  // later tests.
  if (old_tz) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_EQ(run.replies.size(), 2u);
  ASSERT_EQ(run.replies[1].type, kName);
  const auto names = parse_names(run.replies[1]);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].name, "a.txt");
  EXPECT_EQ(names[0].long_name, "-rw-r--r--    1 root     root            5 Nov 14 22:13 a.txt");
  EXPECT_EQ(names[0].attrs, (Bytes{0, 0, 0,    0x0D, 0,    0,    0,    0,    0,    0,    0,    5,
                                   0, 0, 0x81, 0xA4, 0x65, 0x53, 0xF1, 0x00, 0x65, 0x53, 0xF1, 0x00}));
  EXPECT_EQ(names[1].long_name, "lrwxrwxrwx    1 root     root            3 Sep  9  2001 ln");
  // The link carries attributes of the same 24-byte layout as the file.
  EXPECT_EQ(names[1].attrs.size(), 24u);
}

TEST(Engine, StatRepliesCarryTheSingleEntry) {
  FakeFs fs;
  // The fifth field (5) leaves no trace. Both time words come from the mtime, as the put_attrs
  // test also shows, so the bytes match an entry whose fifth field is 0.
  fs.stats["/five"] = FileInfo{"five", 5, 0100644, 1700000000, 5};
  fs.files["/five"] = "12345";
  const Bytes attrs = {0, 0, 0,    0x0D, 0,    0,    0,    0,    0,    0,    0,    5,
                       0, 0, 0x81, 0xA4, 0x65, 0x53, 0xF1, 0x00, 0x65, 0x53, 0xF1, 0x00};
  const RunOutput run =
      run_engine(fs, concat({path_packet(PacketType::Stat, 1, "/five"), path_packet(PacketType::Lstat, 2, "five"),
                             open_packet(3, "/five", kOpenRead), handle_packet(PacketType::Fstat, 4, "1"),
                             path_packet(PacketType::Stat, 5, "/none")}));
  ASSERT_EQ(run.replies.size(), 5u);
  // Reply 2 is the open's HANDLE, so only Stat, Lstat and Fstat are checked. Lstat's relative
  // "five" is cleaned to "/five", and Fstat's handle "1" is the file opened by request 3.
  for (std::size_t i : {0u, 1u, 3u}) {
    ASSERT_EQ(run.replies[i].type, kAttrs);
    Bytes body = run.replies[i].body;
    EXPECT_EQ(reply_id(run.replies[i]), i + 1);
    // An ATTRS body starts with the 4-byte request id, which is skipped before the comparison.
    EXPECT_EQ(Bytes(body.begin() + 4, body.end()), attrs);
  }
  expect_status(run.replies[4], 5, 2, "stat none: no such file or directory");
}

TEST(Engine, ReadlinkRepliesWithTheTargetText) {
  FakeFs fs;
  fs.links["/docs/latest"] = "report.txt";
  const RunOutput run = run_engine(fs, concat({path_packet(PacketType::Readlink, 1, "/docs/latest"),
                                               path_packet(PacketType::Readlink, 2, "/docs")}));
  ASSERT_EQ(run.replies.size(), 2u);
  ASSERT_EQ(run.replies[0].type, kName);
  const auto names = parse_names(run.replies[0]);
  ASSERT_EQ(names.size(), 1u);
  // The target text is returned as stored. The relative "report.txt" is not cleaned into an
  // absolute path.
  EXPECT_EQ(names[0].name, "report.txt");
  EXPECT_EQ(names[0].long_name, "report.txt");
  EXPECT_EQ(names[0].attrs, (Bytes{0, 0, 0, 0}));
  // "/docs" is not a link; its EINVAL maps to code 4 and the path is shown without its leading
  // slash.
  expect_status(run.replies[1], 2, 4, "readlink docs: invalid argument");
  EXPECT_EQ(fs.requests()[0].Method, "Readlink");
}

TEST(Engine, OpendirNamesThePathInABareErrno) {
  FakeFs fs;
  fs.files["/docs/a.txt"] = "";
  const RunOutput run = run_engine(fs, path_packet(PacketType::Opendir, 1, "docs/a.txt"));
  ASSERT_EQ(run.replies.size(), 1u);
  // The error carries no operation name, hence the leading space, and here the path keeps its
  // leading slash.
  expect_status(run.replies[0], 1, 4, " /docs/a.txt: not a directory");

  FakeFs other;
  other.list_error = FsError::path_error("open", "d", EACCES);
  const RunOutput kept = run_engine(other, path_packet(PacketType::Opendir, 1, "/d"));
  ASSERT_EQ(kept.replies.size(), 1u);
  // An error the listing handler returns itself reaches the client with its own text.
  expect_status(kept.replies[0], 1, 4, "open d: permission denied");
}

// Framing failures (a bad length, or a cut in the length or body) leave the stream open. Failures
// inside a complete packet, such as a missing field or a reply-only packet type, close it.
TEST(Engine, MalformedInputEndsTheRun) {
  const Bytes init = init_packet();
  const struct {
    const char* what;
    Bytes input;
    Kind kind;
    const char* message;
    bool closes_stream;
    bool at_end = false;  // the input must be followed by the end of the stream
  } cases[] = {
      {"clean end", {}, Kind::EndOfStream, "EOF", false, true},
      {"too long", {0, 4, 0, 1, 1}, Kind::Failure, "packet too long", false},
      {"longest accepted, cut", {0, 4, 0, 0, 1}, Kind::Failure, "unexpected EOF", false, true},
      {"zero length", {0, 0, 0, 0}, Kind::Failure, "packet too short", false},
      {"length cut", {0, 0}, Kind::Failure, "unexpected EOF", false, true},
      {"body missing", {0, 0, 0, 9}, Kind::EndOfStream, "EOF", false, true},
      {"body cut", {0, 0, 0, 9, 1, 0}, Kind::Failure, "unexpected EOF", false, true},
      {"init without version", {0, 0, 0, 1, 1}, Kind::Failure, "packet too short", true},
      {"read without length", PacketBuilder(PacketType::Read).u32(1).str("1").u64(0).done(), Kind::Failure,
       "packet too short", true},
      {"write data cut", PacketBuilder(PacketType::Write).u32(1).str("1").u64(0).u32(10).raw({1, 2}).done(),
       Kind::Failure, "packet too short", true},
      {"rename without target", PacketBuilder(PacketType::Rename).u32(1).str("a").done(), Kind::Failure,
       "packet too short", true},
      {"mkdir without flags", PacketBuilder(PacketType::Mkdir).u32(1).str("a").done(), Kind::Failure,
       "packet too short", true},
      {"setstat without flags", PacketBuilder(PacketType::Setstat).u32(1).str("a").done(), Kind::Failure,
       "packet too short", true},
      {"hardlink without target", extended_packet(1, "hardlink@openssh.com", {"a"}), Kind::Failure, "packet too short",
       true},
      {"open without flags", PacketBuilder(PacketType::Open).u32(1).str("a").done(), Kind::Failure, "packet too short",
       true},
      {"id cut", {0, 0, 0, 3, 17, 0, 0}, Kind::Failure, "packet too short", true},
      {"version", PacketBuilder(PacketType::Version).u32(3).done(), Kind::Failure,
       "unhandled packet type: SSH_FXP_VERSION", true},
      {"status", PacketBuilder(PacketType::Status).u32(1).done(), Kind::Failure,
       "unhandled packet type: SSH_FXP_STATUS", true},
      {"attrs", {0, 0, 0, 1, 105}, Kind::Failure, "unhandled packet type: SSH_FXP_ATTRS", true},
      {"extended reply", {0, 0, 0, 1, 201}, Kind::Failure, "unhandled packet type: SSH_FXP_EXTENDED_REPLY", true},
      {"type 0", {0, 0, 0, 1, 0}, Kind::Failure, "unhandled packet type: unknown", true},
      {"type 21", {0, 0, 0, 1, 21}, Kind::Failure, "unhandled packet type: unknown", true},
  };
  for (const auto& c : cases) {
    FakeFs fs;
    // An INIT before the bad input is still answered; the one after it is
    // never read.
    const RunOutput run = run_engine(fs, c.at_end ? concat({init, c.input}) : concat({init, c.input, init}));
    EXPECT_EQ(run.result.kind, c.kind) << c.what;
    EXPECT_EQ(run.result.message, c.message) << c.what;
    EXPECT_EQ(run.stream_closed, c.closes_stream) << c.what;
    ASSERT_EQ(run.replies.size(), 1u) << c.what;
    EXPECT_EQ(run.replies[0].type, 2) << c.what;
  }
}

TEST(Engine, EndOfStreamClosesHandlesLeftOpen) {
  FakeFs fs;
  fs.files["/a"] = "a";
  fs.dirs["/d"] = {};
  // The open's handle is still open at the end of input, so the end is reported as a failure and
  // the engine closes the handle itself.
  const RunOutput open_left = run_engine(fs, open_packet(1, "/a", kOpenRead));
  EXPECT_EQ(open_left.result.kind, Kind::Failure);
  EXPECT_EQ(open_left.result.message, "unexpected EOF");
  EXPECT_EQ(fs.closes(), 1);

  FakeFs dir_fs;
  dir_fs.dirs["/d"] = {};
  // A directory handle left open turns the end into a failure too.
  const RunOutput dir_left = run_engine(dir_fs, path_packet(PacketType::Opendir, 1, "/d"));
  EXPECT_EQ(dir_left.result.message, "unexpected EOF");

  FakeFs closed_fs;
  closed_fs.files["/a"] = "a";
  const RunOutput closed =
      run_engine(closed_fs, concat({open_packet(1, "/a", kOpenRead), handle_packet(PacketType::Close, 2, "1")}));
  EXPECT_EQ(closed.result.kind, Kind::EndOfStream);
  EXPECT_EQ(closed_fs.closes(), 1);

  // A failure other than end of stream keeps its own text.
  FakeFs cut_fs;
  cut_fs.files["/a"] = "a";
  // Four zero bytes form a zero-length packet, which ends the run with its own failure.
  const RunOutput cut = run_engine(cut_fs, concat({open_packet(1, "/a", kOpenRead), Bytes{0, 0, 0, 0}}));
  EXPECT_EQ(cut.result.message, "packet too short");
  // The handle is closed on this failure path too.
  EXPECT_EQ(cut_fs.closes(), 1);
}

TEST(Engine, FailedReplyWritesDoNotEndTheRun) {
  FakeFs fs;
  MemoryStream stream(concat({path_packet(PacketType::Remove, 1, "/a"), path_packet(PacketType::Remove, 2, "/b")}));
  // Every reply write fails, yet the engine keeps reading and serving: both Removes reach the
  // handler and the run ends at the end of the stream.
  stream.fail_writes();
  Engine engine(stream, fs.handlers());
  const RunResult result = engine.run();
  EXPECT_EQ(result.kind, Kind::EndOfStream);
  EXPECT_EQ(fs.requests().size(), 2u);
}

// A latch the fake handlers wait on; the wait is bounded so that a broken
// engine fails the test instead of hanging it.
class Gate {
 public:
  // The count changes and the waiters are notified under the lock, so a waiter cannot check the
  // count and then miss this wakeup.
  void count_up() {
    std::lock_guard lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  // The predicate form rechecks the count after each wakeup. It returns false only if the limit
  // passes before the count reaches n.
  bool wait_for_count(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// If the engine served these reads one at a time in id order, the first read would block for
// twenty seconds and set gave_up. Passing needs reads running at once, with the replies still sent
// in id order.
TEST(Engine, RepliesLeaveInRequestOrderWhileReadsRunConcurrently) {
  FakeFs fs;
  fs.files["/f"] = std::string(100, 'x');
  // A digit at every tenth offset marks the start of each ten-byte read, so a reply's first byte
  // tells which read it carries.
  for (int i = 0; i < 10; ++i) fs.files["/f"][i * 10] = static_cast<char>('0' + i);
  Gate late_done;
  std::mutex order_mu;
  std::vector<std::int64_t> finished;
  std::atomic<bool> gave_up{false};
  // The first five reads wait until the last five have been served.
  fs.on_read = [&](std::int64_t offset) {
    if (offset < 50 && !late_done.wait_for_count(5, std::chrono::seconds(20))) gave_up = true;
    {
      std::lock_guard lock(order_mu);
      finished.push_back(offset);
    }
    // Counted after the offset is recorded, so by the time an early read is released, all five
    // late offsets are already in `finished`.
    if (offset >= 50) late_done.count_up();
  };
  Bytes reads;
  for (std::uint32_t i = 0; i < 10; ++i) reads = concat({reads, read_packet(i, "1", i * 10, 10)});
  const RunOutput run = run_after_opens(fs, {open_packet(100, "/f", kOpenRead)}, reads);
  EXPECT_FALSE(gave_up.load());
  // The file handle is never closed, so the end of input is reported as a failure.
  EXPECT_EQ(run.result.message, "unexpected EOF");

  const auto& replies = run.replies;
  // Reply 0 is the open's handle; replies 1 to 10 answer reads 0 to 9.
  ASSERT_EQ(replies.size(), 11u);
  for (std::uint32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(replies[1 + i].type, kData);
    EXPECT_EQ(reply_id(replies[1 + i]), i);
    EXPECT_EQ(reply_string(replies[1 + i])[0], static_cast<char>('0' + i));
  }
  // The late reads really finished before the early ones.
  ASSERT_EQ(finished.size(), 10u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_GE(finished[i], 50);
}

TEST(Engine, CloseWaitsForEarlierWrites) {
  FakeFs fs;
  fs.files["/f"] = "";
  // Starts at -1, so a close that never happened is told apart from a close seen with zero writes
  // running.
  std::atomic<int> busy_at_close{-1};
  Gate closed;
  fs.on_close = [&](int in_progress) {
    busy_at_close = in_progress;
    closed.count_up();
  };
  // Each write lingers until Close comes or a short while has passed; an
  // engine that closed early would find the writes still running.
  fs.on_write = [&](std::int64_t) { (void)closed.wait_for_count(1, std::chrono::milliseconds(100)); };
  const RunOutput run =
      run_after_opens(fs, {open_packet(1, "/f", kOpenWrite | kOpenCreate | kOpenTruncate)},
                      concat({write_packet(2, "1", 0, "ab"), write_packet(3, "1", 2, "cd"),
                              write_packet(4, "1", 4, "ef"), handle_packet(PacketType::Close, 5, "1")}));
  // The fake gives the number of writes still running when Close reaches it; zero means the engine
  // waited for every earlier write.
  EXPECT_EQ(busy_at_close.load(), 0);
  ASSERT_EQ(run.replies.size(), 5u);
  for (std::uint32_t i = 1; i < 5; ++i) expect_status(run.replies[i], i + 1, 0, "");
  // All three writes landed at their offsets before the close.
  EXPECT_EQ(fs.file("/f"), "abcdef");
  EXPECT_EQ(run.result.kind, Kind::EndOfStream);
}

TEST(Engine, CloseFromAnotherThreadEndsTheRun) {
  FakeFs fs;
  MemoryStream stream({}, /*ended=*/false);
  Engine engine(stream, fs.handlers());
  stream.feed(init_packet());
  std::thread runner([&] {
    const RunResult result = engine.run();
    EXPECT_EQ(result.kind, Kind::EndOfStream);
  });
  // Waiting for the VERSION reply means run() is inside its loop before close() is called.
  EXPECT_TRUE(
      stream.wait_output([](const Bytes& out) { return !split_replies(out).empty(); }, std::chrono::seconds(20)));
  // Called from this thread while run() waits for input; it makes run() return as a clean end and
  // close the stream.
  engine.close();
  runner.join();
  EXPECT_TRUE(stream.closed());
}

}  // namespace
}  // namespace lark::sftp
