/*
 * Reads the peer's SSH identification line. read_identification takes one byte at a time from a
 * descriptor and passes each to an IdentificationReader. The reader gathers bytes into lines and
 * throws away any line not starting with "SSH-". It stops at the first line that does, or once the
 * shared byte budget is used up.
 */
#include "platform/ssh/identification.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/wire/limits.h"

namespace lark::ssh {

// total_ counts every byte across all lines, discarded ones included, so the budget limits the
// whole preamble rather than a single line.
Result<std::optional<std::string>> IdentificationReader::feed(std::uint8_t byte) {
  if (total_ >= limits::kMaxIdentificationBytes) return Error{"ssh: overflow reading version string"};
  ++total_;
  if (byte != '\n') {
    line_.push_back(static_cast<char>(byte));
  } else {
    if (std::string_view(line_).starts_with("SSH-")) {
      std::string line;
      line.swap(line_);
      // The line starts with "SSH-", so it is non-empty and back() is valid.
      if (line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    line_.clear();
  }
  // A byte that brings total_ up to the limit without finishing an identification fails at once,
  // not on the next call.
  if (total_ >= limits::kMaxIdentificationBytes) return Error{"ssh: overflow reading version string"};
  return std::optional<std::string>();
}

Result<std::string> read_identification(int fd) {
  IdentificationReader reader;
  while (true) {
    std::uint8_t byte = 0;
    ssize_t n = ::read(fd, &byte, 1);
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{std::string("read: ") + std::strerror(errno)};
    if (n == 0) return Error{"EOF"};
    auto step = reader.feed(byte);
    if (!step.ok()) return step.error();
    if (step.value()) return std::move(*step.value());
  }
}

}  // namespace lark::ssh
