/*
 * Tests the logger's line styling, its six log kinds, the off and no-colour settings, whole-line
 * writes under concurrency, control-byte escaping, and the colour decision. Capture points the
 * log's output at a pipe and puts output, colour forcing and settings back when it is destroyed.
 * Each logging test therefore builds a Capture, then calls LogInit and testhook::forceColor, then
 * drains the pipe. styleLine is checked byte for byte and is then used as the expected output of
 * the real log calls. decideColor is driven by a fake environment lookup, an argument list and a
 * terminal flag.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lark::logger {
namespace {

// This is the prefix of every escape sequence in the expected strings, so E + "93m" reads as one
// code.
const std::string E = "\x1b[";

// Captures what the log writes through a pipe.
class Capture {
 public:
  // The read end is made non-blocking so drain returns what is buffered instead of waiting for
  // more, and O_CLOEXEC keeps both ends out of any program that is exec'd.
  Capture() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    rd_ = fds[0];
    wr_ = fds[1];
    ::fcntl(rd_, F_SETFL, ::fcntl(rd_, F_GETFL) | O_NONBLOCK);
    testhook::setOutputFd(wr_);
  }
  ~Capture() {
    // The log is pointed back at standard output before the pipe closes, so it never holds a
    // closed descriptor; colour forcing and settings are also reset so the next test starts from
    // its defaults.
    testhook::setOutputFd(STDOUT_FILENO);
    testhook::forceColor(std::nullopt);
    LogInit(false, false);
    ::close(rd_);
    if (wr_ >= 0) ::close(wr_);
  }
  // Everything written so far (non-blocking drain).
  std::string drain() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(rd_, buf, sizeof buf);
      // On the non-blocking end an empty pipe makes read fail with EAGAIN, and that ends the loop
      // just as end of file does.
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  int readFd() const { return rd_; }
  // Closing the write end lets a blocking reader see end of file once the pipe has been emptied;
  // the -1 stops the destructor from closing it again.
  void closeWriter() {
    ::close(wr_);
    wr_ = -1;
  }

 private:
  int rd_ = -1;
  int wr_ = -1;
};

using LogFn = void (*)(std::string_view);
// Pairs each of the six log functions with the kind its line must be styled as, so a test can
// compare the real output with styleLine.
const std::vector<std::pair<LogFn, Kind>> kAllKinds = {
    {Banner, Kind::Banner}, {Err, Kind::Err}, {Conn, Kind::Conn},
    {In, Kind::In},         {Out, Kind::Out}, {Stats, Kind::Stats},
};

struct StyleCase {
  const char* name;
  Kind kind;
  std::string text;
  // Turns colour on or off; with it off the text must come back unchanged plus one newline,
  // control bytes and all.
  bool color;
  std::string want;
};

// The table pins down these rules. Each line gets the kind's opening code, and a closing code
// before its break. Empty text gives a bare newline, even in colour. LF and CR LF end a line and
// the CR stays before the break, but a lone CR does not end one. A trailing LF adds an empty
// styled line. Percent signs and codes other than the ones below pass through unchanged.
TEST(StyleLine, ByteExactTable) {
  // Inside the text, an embedded 39 is replaced by the kind's own opening code. For Err, a 49
  // becomes 41, and a 22 is kept and followed by 1, so the line's style lasts to its end.
  const std::vector<StyleCase> cases = {
      {"in x", Kind::In, "x", true, "\x1b\x5b\x33\x36\x6d\x78\x1b\x5b\x33\x39\x6d\x0a"},
      {"err x", Kind::Err, "x", true,
       "\x1b\x5b\x31\x6d\x1b\x5b\x34\x31\x6d\x1b\x5b\x39\x33\x6d\x78"
       "\x1b\x5b\x33\x39\x6d\x1b\x5b\x34\x39\x6d\x1b\x5b\x32\x32\x6d\x0a"},
      {"banner x", Kind::Banner, "x", true, E + "33mx" + E + "39m\n"},
      {"conn x", Kind::Conn, "x", true, E + "93mx" + E + "39m\n"},
      {"out x", Kind::Out, "x", true, E + "92mx" + E + "39m\n"},
      {"stats x", Kind::Stats, "x", true, E + "90mx" + E + "39m\n"},
      {"empty coloured", Kind::Err, "", true, "\n"},
      {"empty plain", Kind::Conn, "", false, "\n"},
      {"plain keeps everything", Kind::Err, "a\x1b[39m\r\nb%s\n", false, "a\x1b[39m\r\nb%s\n\n"},
      {"conn a LF b", Kind::Conn, "a\nb", true, E + "93ma" + E + "39m\n" + E + "93mb" + E + "39m\n"},
      {"trailing LF", Kind::Conn, "a\n", true, E + "93ma" + E + "39m\n" + E + "93m" + E + "39m\n"},
      {"CR LF kept together", Kind::Conn, "a\r\nb", true,
       E + "93ma" + E + "39m\r\n" + E + "93mb" + E + "39m\n"},
      {"lone CR is no break", Kind::Conn, "a\rb", true, E + "93ma\rb" + E + "39m\n"},
      {"CR CR LF", Kind::In, "a\r\r\nb", true, E + "36ma\r" + E + "39m\r\n" + E + "36mb" + E + "39m\n"},
      {"err line break", Kind::Err, "a\nb", true,
       E + "1m" + E + "41m" + E + "93ma" + E + "39m" + E + "49m" + E + "22m\n" + E + "1m" + E +
           "41m" + E + "93mb" + E + "39m" + E + "49m" + E + "22m\n"},
      {"in re-opens 39", Kind::In, "a" + E + "39mb", true, E + "36ma" + E + "36mb" + E + "39m\n"},
      {"err re-opens 39", Kind::Err, "a" + E + "39mb", true,
       E + "1m" + E + "41m" + E + "93ma" + E + "93mb" + E + "39m" + E + "49m" + E + "22m\n"},
      {"err re-opens 49 and 22", Kind::Err, E + "49m" + E + "22m", true,
       E + "1m" + E + "41m" + E + "93m" + E + "41m" + E + "22m" + E + "1m" + E + "39m" + E + "49m" +
           E + "22m\n"},
      {"other SGR untouched", Kind::Out, E + "1mz" + E + "0m", true,
       E + "92m" + E + "1mz" + E + "0m" + E + "39m\n"},
      {"percent kept", Kind::Banner, "100%d", true, E + "33m100%d" + E + "39m\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(styleLine(c.kind, c.text, c.color), c.want) << c.name;
  }
}

// Draining after each call keeps the six outputs apart; with colour forced the bytes must equal
// what styleLine returns, and with colour off every kind writes only its text and a newline.
TEST(Log, EachKindWritesItsLineThroughTheOutput) {
  Capture cap;
  LogInit(false, false);
  testhook::forceColor(true);
  for (const auto& [fn, kind] : kAllKinds) {
    fn("x");
    EXPECT_EQ(cap.drain(), styleLine(kind, "x", true));
  }
  testhook::forceColor(false);
  for (const auto& [fn, kind] : kAllKinds) {
    fn("x");
    EXPECT_EQ(cap.drain(), "x\n");
  }
}

// LogInit's second argument silences output, so these twelve calls, empty texts included, must
// leave nothing and the drain holds only the line logged after it is switched back.
TEST(Log, LogOffSilencesAllSixKinds) {
  Capture cap;
  LogInit(false, true);
  testhook::forceColor(true);
  for (const auto& [fn, kind] : kAllKinds) {
    fn("x");
    fn("");
  }
  LogInit(false, false);
  testhook::forceColor(false);
  Stats("after");
  EXPECT_EQ(cap.drain(), "after\n");
}

// The first LogInit argument turns colour off even though colour was forced just before.
TEST(Log, NoColorSettingSwitchesColourOff) {
  Capture cap;
  testhook::forceColor(true);
  LogInit(true, false);
  Err("x");
  EXPECT_EQ(cap.drain(), "x\n");
}

// Six threads each log 200 lines, each made of a t:i: tag and 9000 letters, through one pipe, and
// every line must come out whole, styled and exactly once.
TEST(Log, ConcurrentWritersNeverInterleaveWithinALine) {
  Capture cap;
  LogInit(false, false);
  testhook::forceColor(true);
  constexpr int kThreads = 6;
  constexpr int kLines = 200;
  // Longer than PIPE_BUF so the kernel alone would not keep a line whole.
  constexpr std::size_t kPayload = 9000;

  std::string collected;
  // The reader drains while the writers run, because a pipe holds far less than the roughly 10.8
  // MB written and the writers would block without it.
  std::thread reader([&] {
    // The read end is switched to blocking, so read waits for data and returns 0 only after
    // closeWriter has run and the pipe is empty.
    int fd = cap.readFd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      collected.append(buf, static_cast<std::size_t>(n));
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        std::string text = std::to_string(t) + ":" + std::to_string(i) + ":";
        text.append(kPayload, static_cast<char>('a' + t));
        Conn(text);
      }
    });
  }
  for (auto& w : writers) w.join();
  // The write end is closed only after every writer has joined, so end of file reaches the reader
  // after the last line.
  cap.closeWriter();
  reader.join();

  const std::string open = E + "93m";
  const std::string close = E + "39m";
  std::set<std::pair<int, int>> seen;
  std::size_t pos = 0;
  // Each line must be the Conn opening code, then t:i:, then 9000 copies of the letter 'a' + t,
  // then the closing code; a byte from another thread inside it would break this match.
  while (pos < collected.size()) {
    std::size_t end = collected.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << "unterminated line";
    std::string line = collected.substr(pos, end - pos);
    pos = end + 1;
    ASSERT_TRUE(line.starts_with(open) && line.ends_with(close));
    std::string body = line.substr(open.size(), line.size() - open.size() - close.size());
    std::size_t c1 = body.find(':');
    std::size_t c2 = body.find(':', c1 + 1);
    ASSERT_NE(c2, std::string::npos);
    int t = std::stoi(body.substr(0, c1));
    int i = std::stoi(body.substr(c1 + 1, c2 - c1 - 1));
    ASSERT_EQ(body.substr(c2 + 1), std::string(kPayload, static_cast<char>('a' + t)));
    EXPECT_TRUE(seen.insert({t, i}).second) << "line seen twice";
  }
  // With no pair repeated, seeing all 1200 (t, i) pairs means no line went missing.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

// Runs one Conn("x") in a forked child whose environment has FORCE_COLOR set
// to `force`, and returns what it wrote. No test in this binary logs without
// forcing the colour, so the child makes the process-wide decision afresh
// from its real environment and /proc/self/cmdline.
std::string lineFromChildWith(const char* force) {
  // cap is created before the fork, so the child inherits the pipe's write end and its line lands
  // where the parent drains.
  Capture cap;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("FORCE_COLOR", force, 1);
    ::unsetenv("TEAMCITY_VERSION");  // the one rule that overrides FORCE_COLOR
    // Clearing the override makes the child decide from the environment set just above.
    testhook::forceColor(std::nullopt);
    LogInit(false, false);
    // The child leaves with _exit, which skips its copy of cap's destructor and any exit handlers,
    // so only the parent restores the log and stdio buffers copied from the parent are not flushed
    // a second time.
    Conn("x");
    ::_exit(0);
  }
  int status = 0;
  // Waiting for the child first ensures its whole line is in the pipe before the non-blocking
  // drain.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return cap.drain();
}

TEST(Log, ProcessDecisionReadsTheRealEnvironment) {
  // FORCE_COLOR 1 gives colour and 0 gives none, even though the child writes to a pipe rather
  // than a terminal.
  EXPECT_EQ(lineFromChildWith("1"), E + "93mx" + E + "39m\n");
  EXPECT_EQ(lineFromChildWith("0"), "x\n");
}

// Bytes below 0x20, and 0x7f, become a backslash, an x and two lowercase hex digits; printable
// ASCII, backslash, percent and every byte from 0x80 up pass unchanged, so UTF-8 text is kept.
TEST(EscapeControl, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\nb", "a\\x0ab"},
      {"\r\n", "\\x0d\\x0a"},
      {std::string("\0z", 2), "\\x00z"},
      {"\x1b[31m", "\\x1b[31m"},
      {"\x1f\x20\x7e\x7f", "\\x1f \x7e\\x7f"},
      {"\xc3\xa9\x80\xff", "\xc3\xa9\x80\xff"},  // high bytes untouched
      {"back\\slash %s", "back\\slash %s"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escapeControl(in), want) << in;
}

// ---- colour decision ----

struct ColorCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::vector<std::string> args;  // after the program name
  bool tty;
  bool want;
};

// FORCE_COLOR decides first when it is empty, "true", "false" or a whole number from -128 to 127,
// with 0 and below meaning off; any other value, such as 128 or TRUE, gives no preference. Next
// come the switches before any "--". --color, --colors and --color= always, true, 256, 16m, full
// or truecolor turn colour on, while --no-color, --no-colors and --color= never or false turn it
// off. Names must match exactly, --color followed by --no-color ends off, and a switch beats
// TERM=dumb.
TEST(DecideColor, Table) {
  using Env = std::map<std::string, std::string>;
  // This base gives colour at a terminal, so a false result on top of it shows that the added
  // variable or switch turned colour off.
  const Env xterm = {{"TERM", "xterm"}};
  // e is taken by value, so with returns a changed copy and leaves xterm as it is.
  auto with = [](Env e, std::initializer_list<std::pair<const std::string, std::string>> more) {
    for (const auto& kv : more) e[kv.first] = kv.second;
    return e;
  };
  // After the switches, output that is not a terminal means no colour, and TERM=dumb also means
  // none. CI set, even empty, means none unless one of the listed vendor variables is also set or
  // CI_NAME has exactly the value shown. That CI check comes before the build-server version rule,
  // which gives colour only for a version such as 9.1. or 9.01. (a non-zero minor and then a dot)
  // or a major of two or more digits followed by a dot.
  const std::vector<ColorCase> cases = {
      // FORCE_COLOR values, with output not a terminal and no TERM.
      {"FORCE_COLOR empty", {{"FORCE_COLOR", ""}}, {}, false, true},
      {"FORCE_COLOR true", {{"FORCE_COLOR", "true"}}, {}, false, true},
      {"FORCE_COLOR false on tty", with(xterm, {{"FORCE_COLOR", "false"}}), {}, true, false},
      {"FORCE_COLOR 0 on tty", with(xterm, {{"FORCE_COLOR", "0"}}), {}, true, false},
      {"FORCE_COLOR 1 to a file", {{"FORCE_COLOR", "1"}}, {}, false, true},
      {"FORCE_COLOR -1 on tty", with(xterm, {{"FORCE_COLOR", "-1"}}), {}, true, false},
      {"FORCE_COLOR 127", {{"FORCE_COLOR", "127"}}, {}, false, true},
      {"FORCE_COLOR +3", {{"FORCE_COLOR", "+3"}}, {}, false, true},
      {"FORCE_COLOR -128 on tty", with(xterm, {{"FORCE_COLOR", "-128"}}), {}, true, false},
      // Out of range or not a number: no preference from FORCE_COLOR.
      {"FORCE_COLOR 128 to a file", {{"FORCE_COLOR", "128"}}, {}, false, false},
      {"FORCE_COLOR -129 on tty", with(xterm, {{"FORCE_COLOR", "-129"}}), {}, true, true},
      {"FORCE_COLOR TRUE to a file", {{"FORCE_COLOR", "TRUE"}}, {}, false, false},
      {"FORCE_COLOR 200 to a file", {{"FORCE_COLOR", "200"}}, {}, false, false},
      {"FORCE_COLOR yes to a file", {{"FORCE_COLOR", "yes"}}, {}, false, false},
      {"FORCE_COLOR TRUE on tty xterm", with(xterm, {{"FORCE_COLOR", "TRUE"}}), {}, true, true},
      {"FORCE_COLOR 200 falls to switch", {{"FORCE_COLOR", "200"}}, {"--color"}, false, true},
      {"FORCE_COLOR 0 beats switch", {{"FORCE_COLOR", "0"}}, {"--color=256"}, false, false},
      {"FORCE_COLOR 1 beats --no-color", {{"FORCE_COLOR", "1"}}, {"--no-color"}, false, true},
      // Switches.
      {"nothing, pipe", {}, {}, false, false},
      {"--color, pipe", {}, {"serve", "--color"}, false, true},
      {"--colors", {}, {"--colors"}, false, true},
      {"--color=always", {}, {"--color=always"}, false, true},
      {"--color=true", {}, {"--color=true"}, false, true},
      {"--no-color on tty", xterm, {"--no-color"}, true, false},
      {"--no-colors on tty", xterm, {"--no-colors"}, true, false},
      {"--color=never on tty", xterm, {"--color=never"}, true, false},
      {"--color=false on tty", xterm, {"--color=false"}, true, false},
      {"off switch beats on switch", xterm, {"--color", "--no-color"}, true, false},
      {"--color=256 pipe", {}, {"--color=256"}, false, true},
      {"--color=16m pipe", {}, {"--color=16m"}, false, true},
      {"--color=full pipe", {}, {"--color=full"}, false, true},
      {"--color=truecolor pipe", {}, {"--color=truecolor"}, false, true},
      {"--color=256 beats dumb", {{"TERM", "dumb"}}, {"--color=256"}, true, true},
      {"switch after -- ignored", {}, {"serve", "--", "--color"}, false, false},
      {"off switch after -- ignored", xterm, {"--", "--no-color"}, true, true},
      {"256 after -- ignored", {}, {"--", "--color=256"}, false, false},
      {"switch before -- counts", {}, {"--color", "--"}, false, true},
      {"switch is case-sensitive", {}, {"--COLOR"}, false, false},
      {"single dash is no switch", {}, {"-color"}, false, false},
      {"switch must be whole", {}, {"--color=yes"}, false, false},
      {"program name not a switch", {}, {}, false, false},
      // TERM dumb.
      {"dumb tty", {{"TERM", "dumb"}}, {}, true, false},
      {"dumb tty forced", {{"TERM", "dumb"}, {"FORCE_COLOR", "1"}}, {}, true, true},
      {"dumb beats COLORTERM", {{"TERM", "dumb"}, {"COLORTERM", "truecolor"}}, {}, true, false},
      // CI.
      {"CI alone", with(xterm, {{"CI", "true"}}), {}, true, false},
      {"CI empty still set", with(xterm, {{"CI", ""}}), {}, true, false},
      {"CI forced", with(xterm, {{"CI", "1"}, {"FORCE_COLOR", "1"}}), {}, true, true},
      {"CI GITHUB_ACTIONS", with(xterm, {{"CI", "1"}, {"GITHUB_ACTIONS", "true"}}), {}, true, true},
      {"CI TRAVIS empty", with(xterm, {{"CI", "1"}, {"TRAVIS", ""}}), {}, true, true},
      {"CI CIRCLECI", {{"CI", "1"}, {"CIRCLECI", "1"}}, {}, true, true},
      {"CI APPVEYOR", {{"CI", "1"}, {"APPVEYOR", "1"}}, {}, true, true},
      {"CI GITLAB_CI", {{"CI", "1"}, {"GITLAB_CI", "1"}}, {}, true, true},
      {"CI BUILDKITE", {{"CI", "1"}, {"BUILDKITE", "1"}}, {}, true, true},
      {"CI DRONE", {{"CI", "1"}, {"DRONE", "1"}}, {}, true, true},
      {"CI codeship", {{"CI", "1"}, {"CI_NAME", "codeship"}}, {}, true, true},
      {"CI other name", with(xterm, {{"CI", "1"}, {"CI_NAME", "Codeship"}}), {}, true, false},
      {"GITHUB_ACTIONS without CI", {{"GITHUB_ACTIONS", "true"}}, {}, true, false},
      {"CI on a pipe", {{"CI", "1"}, {"GITHUB_ACTIONS", "1"}}, {}, false, false},
      // TeamCity.
      {"TEAMCITY 8.1", {{"TEAMCITY_VERSION", "8.1"}}, {}, true, false},
      {"TEAMCITY 8.1 forced", {{"TEAMCITY_VERSION", "8.1"}, {"FORCE_COLOR", "1"}}, {}, true, false},
      {"TEAMCITY 8.1 xterm", with(xterm, {{"TEAMCITY_VERSION", "8.1"}}), {}, true, false},
      {"TEAMCITY 9.1.2", {{"TEAMCITY_VERSION", "9.1.2"}}, {}, true, true},
      {"TEAMCITY 9.0.1", {{"TEAMCITY_VERSION", "9.0.1"}}, {}, true, false},
      {"TEAMCITY 9.00.1", {{"TEAMCITY_VERSION", "9.00.1"}}, {}, true, false},
      {"TEAMCITY 9.01.1", {{"TEAMCITY_VERSION", "9.01.1"}}, {}, true, true},
      {"TEAMCITY 9.10", {{"TEAMCITY_VERSION", "9.10"}}, {}, true, false},
      {"TEAMCITY 2017.1", {{"TEAMCITY_VERSION", "2017.1"}}, {}, true, true},
      {"TEAMCITY 10.", {{"TEAMCITY_VERSION", "10."}}, {}, true, true},
      {"TEAMCITY 2017", {{"TEAMCITY_VERSION", "2017"}}, {}, true, false},
      {"TEAMCITY x10.1", {{"TEAMCITY_VERSION", "x10.1"}}, {}, true, false},
      {"TEAMCITY empty", {{"TEAMCITY_VERSION", ""}, {"COLORTERM", "1"}}, {}, true, false},
      {"TEAMCITY after CI", {{"CI", "1"}, {"DRONE", "1"}, {"TEAMCITY_VERSION", "8.1"}}, {}, true, true},
      // COLORTERM, TERM_PROGRAM, TERM.
      {"COLORTERM empty", {{"COLORTERM", ""}}, {}, true, true},
      {"COLORTERM pipe", {{"COLORTERM", "truecolor"}}, {}, false, false},
      {"iTerm.app", {{"TERM_PROGRAM", "iTerm.app"}}, {}, true, true},
      {"Apple_Terminal", {{"TERM_PROGRAM", "Apple_Terminal"}}, {}, true, true},
      {"other TERM_PROGRAM", {{"TERM_PROGRAM", "vscode"}}, {}, true, false},
      {"xterm", {{"TERM", "xterm"}}, {}, true, true},
      {"XTERM upper", {{"TERM", "XTERM"}}, {}, true, true},
      {"screen-256color", {{"TERM", "screen-256color"}}, {}, true, true},
      {"linux", {{"TERM", "linux"}}, {}, true, true},
      {"foo-256", {{"TERM", "foo-256"}}, {}, true, true},
      {"foo-256COLOR", {{"TERM", "foo-256COLOR"}}, {}, true, true},
      {"foo-256x", {{"TERM", "foo-256x"}}, {}, true, false},
      {"vt100", {{"TERM", "vt100"}}, {}, true, true},
      {"vt220", {{"TERM", "vt220"}}, {}, true, true},
      {"vt52", {{"TERM", "vt52"}}, {}, true, false},
      {"rxvt-unicode", {{"TERM", "rxvt-unicode"}}, {}, true, true},
      {"xterm not at start", {{"TERM", "my-xterm"}}, {}, true, false},
      {"contains color", {{"TERM", "mycolorterm"}}, {}, true, true},
      {"contains ansi", {{"TERM", "pc-ANSI"}}, {}, true, true},
      {"contains cygwin", {{"TERM", "x-cygwin"}}, {}, true, true},
      {"long s folds to s", {{"TERM", "\xc5\xbf" "creen"}}, {}, true, true},
      {"unknown term", {{"TERM", "foo"}}, {}, true, false},
      {"unknown term forced", {{"TERM", "foo"}, {"FORCE_COLOR", "1"}}, {}, true, true},
      {"unknown term --color", {{"TERM", "foo"}}, {"--color"}, true, true},
      {"no TERM tty", {}, {}, true, false},
      {"xterm but no terminal", {{"TERM", "xterm"}}, {}, false, false},
  };
  // The remaining cases run at a terminal. COLORTERM set, even empty, turns colour on, and so do
  // two TERM_PROGRAM values. TERM values such as xterm, screen, vt100, vt220, linux and
  // rxvt-unicode also turn it on, as do names ending in -256 or -256color and names containing
  // color, ansi or cygwin. Matching ignores case, as the upper-case and long s cases show, and
  // xterm counts only at the start. Any other TERM, or none, means off.
  for (const auto& c : cases) {
    // The lookup answers only from the case's map: an absent name gives nullopt, but a name mapped
    // to an empty string counts as set, which the empty FORCE_COLOR, CI and COLORTERM cases rely
    // on.
    EnvLookup env = [&c](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    // A program name is put first because decideColor does not read the first argument as a
    // switch.
    std::vector<std::string> args = {"larkspin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(decideColor(env, args, c.tty), c.want) << c.name;
  }
}

// "--color" as the only argument is taken as the program name and gives no colour, while the same
// text as a second argument turns colour on.
TEST(DecideColor, ProgramNameIsNotASwitch) {
  EnvLookup none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  std::vector<std::string> args = {"--color"};
  EXPECT_FALSE(decideColor(none, args, false));
  args.push_back("--color");
  EXPECT_TRUE(decideColor(none, args, false));
}

}  // namespace
}  // namespace lark::logger
