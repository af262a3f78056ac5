/*
 * Writes one line per call to a shared file descriptor, colored with SGR sequences for its kind
 * when color is on. Each of the six writers goes through writeLine. writeLine drops the text when
 * logging is off, builds the whole line with styleLine, then writes it under a mutex so lines from
 * this file do not interleave. Color comes from LogInit's switch, then a test override, and
 * otherwise from a single per-process decideColor call. That call looks at the environment, the
 * process's command line and whether standard output is a terminal.
 */
#include "logger/logger.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace lark::logger {
namespace {

// One layer of a style: the SGR parameters that switch it on and off.
struct Layer {
  int open;
  int close;
};

// Layers listed from the outermost to the innermost.
struct Style {
  std::array<Layer, 3> layers;
  // count tells how many of the three layers are used; only Err fills all three.
  std::size_t count;
};

Style styleOf(Kind kind) {
  switch (kind) {
    case Kind::Banner:
      return {{{{33, 39}}}, 1};
    case Kind::Err:
      return {{{{1, 22}, {41, 49}, {93, 39}}}, 3};
    case Kind::Conn:
      return {{{{93, 39}}}, 1};
    case Kind::In:
      return {{{{36, 39}}}, 1};
    case Kind::Out:
      return {{{{92, 39}}}, 1};
    case Kind::Stats:
      return {{{{90, 39}}}, 1};
  }
  return {{{{39, 39}}}, 1};
}

std::string sgr(int n) { return "\x1b[" + std::to_string(n) + "m"; }

std::string openingText(const Style& s) {
  std::string out;
  for (std::size_t i = 0; i < s.count; ++i) out += sgr(s.layers[i].open);
  return out;
}

std::string closingText(const Style& s) {
  std::string out;
  // Closes in reverse of opening order, so with layers a, b, c the text opens a, b, c and closes
  // c, b, a.
  for (std::size_t i = s.count; i-- > 0;) out += sgr(s.layers[i].close);
  return out;
}

// Replaces every occurrence of `from`, left to right without overlap.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// A line break is CR LF, or LF without a CR before it; a lone CR is not one.
std::string wrapLineBreaks(std::string_view text, std::string_view close, std::string_view open) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Each break is framed by the closing text before it and the opening text after it, so every
      // terminal line carries its own style. Example: "a\nb" becomes a, close, \n, open, b.
      out.append(close).append("\r\n").append(open);
      ++i;
    } else if (c == '\n') {
      out.append(close).append("\n").append(open);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ---- colour decision helpers ----

// ASCII case folding, plus the two non-ASCII characters whose simple Unicode
// case folding lands on an ASCII letter: U+017F (long s) and U+212A (Kelvin).
std::string foldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == 0xC5 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
      out.push_back('s');
      ++i;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
               static_cast<unsigned char>(s[i + 2]) == 0xAA) {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer with an optional sign in [-128, 127]; nullopt otherwise.
std::optional<int> parseInt8(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  int value = 0;
  for (; i < s.size(); ++i) {
    if (!isDigit(s[i])) return std::nullopt;
    value = value * 10 + (s[i] - '0');
    // Checking after each digit stops long inputs early and keeps value within int. 128 is let
    // through so that "-128" is accepted, while "+128" fails below.
    if (value > 128) return std::nullopt;  // out of range whatever follows
  }
  if (negative) value = -value;
  if (value > 127) return std::nullopt;
  return value;
}

// ^(9\.(0*[1-9]\d*)\.|\d{2,}\.)
bool teamcityColors(std::string_view v) {
  std::size_t run = 0;
  while (run < v.size() && isDigit(v[run])) ++run;
  // Two or more leading digits followed by a dot pass, e.g. "10.". Otherwise the text needs "9."
  // then digits with a non-zero and a dot, so "9.1." passes while "9.0." and "9." fail.
  if (run >= 2 && run < v.size() && v[run] == '.') return true;
  if (v.size() < 2 || v[0] != '9' || v[1] != '.') return false;
  std::size_t i = 2;
  bool nonZero = false;
  for (; i < v.size() && isDigit(v[i]); ++i) nonZero = nonZero || v[i] != '0';
  return nonZero && i < v.size() && v[i] == '.';
}

// (?i)-256(color)?$  or  (?i)^screen|^xterm|^vt100|^vt220|^rxvt|color|ansi|cygwin|linux
bool termColors(std::string_view term) {
  std::string t = foldCase(term);
  std::string_view tv = t;
  if (tv.ends_with("-256") || tv.ends_with("-256color")) return true;
  for (std::string_view p : {"screen", "xterm", "vt100", "vt220", "rxvt"})
    if (tv.starts_with(p)) return true;
  for (std::string_view p : {"color", "ansi", "cygwin", "linux"})
    if (tv.find(p) != std::string_view::npos) return true;
  return false;
}

std::vector<std::string> readCmdline() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return args;
  // The arguments are NUL-separated. A trailing NUL ends the loop without adding an empty
  // argument, but an empty argument in the middle is kept.
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t end = raw.find('\0', pos);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, pos, end - pos);
    pos = end + 1;
  }
  return args;
}

// ---- process-wide state ----

std::atomic<bool> logOff{false};
std::atomic<bool> colorSwitchedOff{false};
std::atomic<int> forcedColor{-1};  // -1: none, 0: off, 1: on
std::atomic<int> outputFd{STDOUT_FILENO};
std::once_flag decisionOnce;
bool processDecision = false;
std::mutex writeMutex;

bool useColor() {
  // Precedence: LogInit's no-color switch, then a test override, then the cached process decision.
  if (colorSwitchedOff.load(std::memory_order_relaxed)) return false;
  int forced = forcedColor.load(std::memory_order_relaxed);
  if (forced >= 0) return forced == 1;
  std::call_once(decisionOnce, [] {
    EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
      const char* v = std::getenv(std::string(name).c_str());
      if (v == nullptr) return std::nullopt;
      return std::string(v);
    };
    std::vector<std::string> args = readCmdline();
    processDecision = decideColor(env, args, isatty(STDOUT_FILENO) == 1);
  });
  return processDecision;
}

// Writes all of `bytes` with write(2), continuing short writes and retrying
// EINTR; any other failure drops the rest of the line silently.
void writeWhole(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A write that makes no progress ends the loop instead of retrying.
    if (n == 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void writeLine(Kind kind, std::string_view text) {
  if (logOff.load(std::memory_order_relaxed)) return;
  // The line is styled before the lock is taken, so only the write is serialized. The descriptor
  // is re-read on every call, so setOutputFd applies from the next line.
  std::string line = styleLine(kind, text, useColor());
  std::lock_guard<std::mutex> lock(writeMutex);
  writeWhole(outputFd.load(std::memory_order_relaxed), line);
}

}  // namespace

std::string styleLine(Kind kind, std::string_view text, bool color) {
  // Without color, or for empty text, the text gets only a line feed, with no escape sequences.
  if (!color || text.empty()) {
    std::string out(text);
    out.push_back('\n');
    return out;
  }
  const Style style = styleOf(kind);
  std::string body(text);
  // Re-opening: a style the text itself switches off is switched on again,
  // layer by layer from the innermost outwards.
  if (body.find('\x1b') != std::string::npos) {
    for (std::size_t i = style.count; i-- > 0;) {
      const Layer& layer = style.layers[i];
      // For a layer closed by 22, the closing sequence is kept and followed by the opener; any
      // other close is replaced by the opener alone. Example: for Conn, every \x1b[39m in the text
      // becomes \x1b[93m.
      std::string to = layer.close == 22 ? sgr(22) + sgr(layer.open) : sgr(layer.open);
      body = replaceAll(body, sgr(layer.close), to);
    }
  }
  const std::string open = openingText(style);
  const std::string close = closingText(style);
  // Runs after the re-opening pass, so the sequences it inserts are not rewritten.
  if (body.find('\n') != std::string::npos) body = wrapLineBreaks(body, close, open);
  std::string out;
  out.reserve(open.size() + body.size() + close.size() + 1);
  out.append(open).append(body).append(close).push_back('\n');
  return out;
}

bool decideColor(const EnvLookup& env, std::span<const std::string> args, bool stdoutIsTerminal) {
  // Switches count only before the first "--" and never as args[0].
  auto hasSwitch = [&](std::initializer_list<std::string_view> names) {
    // Each argument must be "--" plus a listed name exactly. So "--color=always" matches, but
    // "-color" and "--Color" do not.
    for (std::size_t i = 1; i < args.size(); ++i) {
      std::string_view a = args[i];
      if (a == "--") return false;
      if (!a.starts_with("--")) continue;
      for (std::string_view n : names)
        if (a.substr(2) == n) return true;
    }
    return false;
  };
  auto isSet = [&](std::string_view name) { return env(name).has_value(); };
  auto value = [&](std::string_view name) { return env(name).value_or(""); };

  enum class Pref { None, On, Off };
  Pref pref = Pref::None;
  // FORCE_COLOR overrides the switches. Empty or "true" means on, "false" means off, and an
  // integer in -128..127 means on when at least 1. Other text, such as "yes" or "300", leaves the
  // preference open.
  if (auto fc = env("FORCE_COLOR")) {
    if (fc->empty() || *fc == "true") {
      pref = Pref::On;
    } else if (*fc == "false") {
      pref = Pref::Off;
    } else if (auto n = parseInt8(*fc)) {
      pref = *n >= 1 ? Pref::On : Pref::Off;
    }
  }
  if (pref == Pref::None) {
    if (hasSwitch({"no-color", "no-colors", "color=false", "color=never"})) {
      pref = Pref::Off;
    } else if (hasSwitch({"color", "colors", "color=true", "color=always"})) {
      pref = Pref::On;
    }
  }

  if (pref == Pref::Off) return false;
  if (hasSwitch({"color=16m", "color=full", "color=truecolor", "color=256"})) return true;
  // With no preference, output that is not a terminal gets no color. With the preference on, the
  // checks below run, and several of them fall back to prefOn.
  if (pref == Pref::None && !stdoutIsTerminal) return false;
  const bool prefOn = pref == Pref::On;
  const std::string term = value("TERM");
  if (term == "dumb") return prefOn;
  // With CI set, a listed CI variable or CI_NAME "codeship" turns color on; otherwise the
  // preference decides, and the checks below are skipped.
  if (isSet("CI")) {
    for (std::string_view ci :
         {"TRAVIS", "CIRCLECI", "APPVEYOR", "GITLAB_CI", "GITHUB_ACTIONS", "BUILDKITE", "DRONE"})
      if (isSet(ci)) return true;
    if (value("CI_NAME") == "codeship") return true;
    return prefOn;
  }
  // Once the variable is set, its value alone decides, even if COLORTERM or TERM would allow
  // color.
  if (auto tc = env("TEAMCITY_VERSION")) return teamcityColors(*tc);
  if (isSet("COLORTERM")) return true;
  const std::string program = value("TERM_PROGRAM");
  if (program == "iTerm.app" || program == "Apple_Terminal") return true;
  if (termColors(term)) return true;
  return prefOn;
}

void LogInit(bool noColor, bool noLog) {
  colorSwitchedOff.store(noColor, std::memory_order_relaxed);
  logOff.store(noLog, std::memory_order_relaxed);
}

void Banner(std::string_view text) { writeLine(Kind::Banner, text); }
void Err(std::string_view text) { writeLine(Kind::Err, text); }
void Conn(std::string_view text) { writeLine(Kind::Conn, text); }
void In(std::string_view text) { writeLine(Kind::In, text); }
void Out(std::string_view text) { writeLine(Kind::Out, text); }
void Stats(std::string_view text) { writeLine(Kind::Stats, text); }

// Replaces each byte below 0x20, and 0x7f, with \x and two lower-case hex digits, so a tab becomes
// \x09. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text intact.
std::string escapeControl(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

namespace testhook {
void setOutputFd(int fd) { outputFd.store(fd, std::memory_order_relaxed); }
void forceColor(std::optional<bool> color) {
  // nullopt restores the process decision. The override still ranks below LogInit's no-color
  // switch.
  forcedColor.store(color ? (*color ? 1 : 0) : -1, std::memory_order_relaxed);
}
}  // namespace testhook

}  // namespace lark::logger
