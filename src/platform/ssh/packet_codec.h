#pragma once
// Binary packet protocol (RFC 4253 s6): framing, random padding, sequence
// numbers and the protection of each direction.
//
// PacketEncoder seals packets directly in the caller's output buffer, so a
// batch of packets leaves in one write. PacketDecoder is sans-IO: the driver
// reads socket bytes into prepare()/commit(), and next() yields whole
// payloads. Each is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/crypto/packet_protection.h"
#include "platform/wire/result.h"

namespace lark::ssh {

class PacketEncoder {
 public:
  PacketEncoder();
  // Switches to new keys (after NEWKEYS was sent).
  void set_sealer(std::unique_ptr<crypto::Sealer> sealer) { sealer_ = std::move(sealer); }
  // Appends one sealed packet whose payload is `head` followed by `body`;
  // returns the bytes appended. The sequence number advances.
  std::size_t append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> head,
                     std::span<const std::uint8_t> body = {});
  std::uint32_t sequence() const { return seq_; }
  void reset_sequence() { seq_ = 0; }

 private:
  std::unique_ptr<crypto::Sealer> sealer_;
  std::uint32_t seq_ = 0;
};

class PacketDecoder {
 public:
  PacketDecoder();
  // Switches to new keys (after NEWKEYS was received). Bytes already
  // buffered belong to the next packet and are opened with the new keys.
  void set_opener(std::unique_ptr<crypto::Opener> opener) { opener_ = std::move(opener); }
  // Space for at least `min` more input bytes; fill some, then commit().
  std::span<std::uint8_t> prepare(std::size_t min = 16384);
  void commit(std::size_t n) { end_ += n; }
  // Copies `bytes` in (for tests and fuzzers).
  void feed(std::span<const std::uint8_t> bytes);
  // The next payload, std::nullopt when more input is needed, or an error
  // after which the connection must end. The payload stays valid until the
  // next call of prepare(), feed() or next().
  Result<std::optional<std::span<std::uint8_t>>> next();
  // Sequence number of the packet most recently returned by next().
  std::uint32_t last_sequence() const { return seq_ - 1; }
  std::uint32_t sequence() const { return seq_; }
  void reset_sequence() { seq_ = 0; }
  // Bytes of the packet most recently returned, as they were on the wire.
  std::size_t last_wire_size() const { return last_wire_size_; }

 private:
  std::unique_ptr<crypto::Opener> opener_;
  std::vector<std::uint8_t> buf_;
  std::size_t start_ = 0;  // first byte of the current packet
  std::size_t end_ = 0;    // end of the buffered input
  bool have_length_ = false;
  std::uint32_t packet_length_ = 0;
  std::uint32_t seq_ = 0;
  std::size_t last_wire_size_ = 0;
};

}  // namespace lark::ssh
