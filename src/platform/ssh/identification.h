#pragma once
// Identification exchange (RFC 4253 s4.2), the client's side of it as the
// server reads it: byte by byte, lines ending at LF, lines not starting with
// "SSH-" discarded, one trailing CR removed, at most 255 bytes in all.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/wire/result.h"

namespace lark::ssh {

class IdentificationReader {
 public:
  // Feeds one byte. Returns the identification (without CR LF) once a line
  // starting with "SSH-" is complete, an error once the byte budget is used
  // up, and std::nullopt while more bytes are needed.
  Result<std::optional<std::string>> feed(std::uint8_t byte);

 private:
  std::string line_;
  std::size_t total_ = 0;
};

// Reads the client's identification from `fd` one byte at a time, so that
// nothing after its LF is consumed. Errors carry the transport's text.
Result<std::string> read_identification(int fd);

}  // namespace lark::ssh
