#pragma once
// The console log: one line on standard output per event, in six kinds that
// differ only in colour. Callers build the whole text; the log adds the
// colour (ECMA-48 SGR sequences) and one line feed, nothing else.
//
// Thread safety: every function here may be called from any thread at any
// time. Each line is written with write(2) as one whole (short writes are
// continued, EINTR retried) under a process-wide mutex, so lines from
// different threads never interleave. Write failures are ignored.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lark::logger {

// Sets the process-wide off switch to `noLog`; while it is on, all six kinds
// write nothing at all. `noColor` true switches colour off for the rest of
// the process whatever the environment says. Call once, before any thread
// that logs is started.
void LogInit(bool noColor, bool noLog);

// Each writes `text` as one line of its kind. The text is byte-transparent:
// no format directives are interpreted and control bytes pass through. Use
// escapeControl() on client-controlled parts before building the text.
void Banner(std::string_view text);  // start-up lines (yellow)
void Err(std::string_view text);     // failures, refusals, faults (bold bright yellow on red)
void Conn(std::string_view text);    // connection events (bright yellow)
void In(std::string_view text);      // file-service requests (cyan)
void Out(std::string_view text);     // file-service replies (bright green)
void Stats(std::string_view text);   // shutdown report (gray)

// Returns `text` with every control byte (0x00-0x1F and 0x7F) written as
// \xNN with two lower-case hex digits; all other bytes are kept.
std::string escapeControl(std::string_view text);

enum class Kind { Banner, Err, Conn, In, Out, Stats };

// The exact bytes written for one line of `kind`, trailing line feed
// included, with or without colour. Pure; used by the six kinds above.
std::string styleLine(Kind kind, std::string_view text, bool color);

// Looks up an environment variable: nullopt when it is not set, otherwise its
// value (which may be empty: a variable set to "" counts as set).
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The colour decision, as a pure function of the environment, the raw
// argument list (args[0] is the program name and is not looked at) and
// whether standard output is a terminal. The process-wide decision calls it
// once with the real environment, /proc/self/cmdline and isatty(1).
bool decideColor(const EnvLookup& env, std::span<const std::string> args, bool stdoutIsTerminal);

// Test hooks. Not for production code.
namespace testhook {
// Sends the log to `fd` instead of standard output (pass 1 to restore).
void setOutputFd(int fd);
// Forces the colour decision (nullopt: back to the process-wide decision).
// A colour switch-off from LogInit(true, ...) still wins.
void forceColor(std::optional<bool> color);
}  // namespace testhook

}  // namespace lark::logger
