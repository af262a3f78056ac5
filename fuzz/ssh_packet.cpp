// Fuzzes the binary packet decoder (RFC 4253 s6) before keys exist: any
// byte stream, delivered in chunks whose sizes the input chooses.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ssh/packet_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  lark::ssh::PacketDecoder decoder;
  while (!rest.empty()) {
    const std::size_t n = std::min(step, rest.size());
    decoder.feed(rest.first(n));
    rest = rest.subspan(n);
    while (true) {
      auto packet = decoder.next();
      if (!packet.ok()) return 0;
      if (!packet.value()) break;
      // A payload always holds at least its message number.
      if (packet.value()->empty()) __builtin_trap();
    }
  }
  return 0;
}
