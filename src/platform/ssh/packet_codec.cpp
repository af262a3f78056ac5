/*
 * Frames, pads and seals outgoing SSH packets, and reassembles, opens and unpads incoming ones;
 * each direction starts from make_null_sealer() or make_null_opener() until keys are swapped in.
 * The encoder writes the length, padding length, payload and random padding straight into the
 * caller's vector, then seals that region in place and writes the tag after it. The decoder keeps
 * one growing buffer with an unread window [start_, end_). next() first reads the length through
 * the opener and checks it, then waits until the whole packet and tag are buffered before opening
 * it. Each sealed or opened packet advances a 32-bit sequence number.
 */
#include "platform/ssh/packet_codec.h"

#include <cstring>

#include "platform/crypto/secure_bytes.h"
#include "platform/wire/limits.h"
#include "platform/wire/writer.h"

namespace lark::ssh {

namespace {
constexpr std::size_t kMinPadding = 4;
}

PacketEncoder::PacketEncoder() : sealer_(crypto::make_null_sealer()) {}

std::size_t PacketEncoder::append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> head,
                                  std::span<const std::uint8_t> body) {
  const std::size_t block = sealer_->block_size();
  const std::size_t payload = head.size() + body.size();
  // RFC 4253 s6: padding_length >= 4, and the aligned part a multiple of
  // the block size (the length field counts unless it travels apart).
  const std::size_t aligned = (sealer_->length_aligned() ? 4 : 0) + 1 + payload;
  // Example: block 8 with the length counted, so aligned is 4 + 1 + payload; a payload of 10 gives
  // aligned 15, padding 8 - 7 = 1, which is raised to 9 so that 24 is a multiple of 8. An already
  // aligned size gets a full block of padding.
  std::size_t padding = block - aligned % block;
  if (padding < kMinPadding) padding += block;
  const std::size_t packet_length = 1 + payload + padding;
  const std::size_t tag = sealer_->tag_size();
  const std::size_t at = out.size();
  // Earlier packets in out are left untouched, so a batch goes out in one write. p is taken only
  // after the resize, because the resize may move the storage.
  out.resize(at + 4 + packet_length + tag);
  std::uint8_t* p = out.data() + at;
  wire::put_u32(p, static_cast<std::uint32_t>(packet_length));
  p[4] = static_cast<std::uint8_t>(padding);
  if (!head.empty()) std::memcpy(p + 5, head.data(), head.size());
  if (!body.empty()) std::memcpy(p + 5 + head.size(), body.data(), body.size());
  crypto::random_bytes({p + 5 + payload, padding});
  // The seal covers the length field and the packet in place, and the tag goes right after them;
  // seq_ advances only after sealing, so the packet uses the current number.
  sealer_->seal(seq_, {p, 4 + packet_length}, {p + 4 + packet_length, tag});
  ++seq_;
  return 4 + packet_length + tag;
}

PacketDecoder::PacketDecoder() : opener_(crypto::make_null_opener()) {}

// Unread bytes move to the front when everything has been consumed or the free tail is shorter
// than min, and the buffer then grows to at least min free bytes. The move shifts the current
// packet, so a payload span from next() is no longer valid.
std::span<std::uint8_t> PacketDecoder::prepare(std::size_t min) {
  if (start_ > 0 && (start_ == end_ || buf_.size() - end_ < min)) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buf_.size() - end_ < min) buf_.resize(end_ + min);
  return {buf_.data() + end_, buf_.size() - end_};
}

void PacketDecoder::feed(std::span<const std::uint8_t> bytes) {
  auto space = prepare(bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

Result<std::optional<std::span<std::uint8_t>>> PacketDecoder::next() {
  using Out = std::optional<std::span<std::uint8_t>>;
  const std::size_t avail = end_ - start_;
  if (!have_length_) {
    const std::size_t header = opener_->header_size();
    if (avail < header) return Out();
    packet_length_ = opener_->read_length(seq_, {buf_.data() + start_, header});
    // The limit is checked before anything is allocated for the packet.
    if (packet_length_ > limits::kMaxPacketLength) {
      return Error{"ssh: packet too large (" + std::to_string(packet_length_) + " bytes)"};
    }
    const std::size_t block = opener_->block_size();
    // A header size other than 4 means the length field counts toward block alignment, which
    // mirrors the encoder's length_aligned test.
    const bool length_aligned = header != 4;
    // Example: block 16 with the length aligned; a packet_length of 28 passes (28 + 4 = 32), while
    // 30 fails. The last test requires the whole packet to be at least as long as the header
    // already read.
    if (packet_length_ < 1 + kMinPadding || (packet_length_ + (length_aligned ? 4 : 0)) % block != 0 ||
        4 + std::size_t{packet_length_} < header) {
      return Error{"ssh: invalid packet length " + std::to_string(packet_length_)};
    }
    have_length_ = true;
  }
  const std::size_t tag = opener_->tag_size();
  const std::size_t total = 4 + std::size_t{packet_length_} + tag;
  if (avail < total) {
    // The buffer grows only when the packet cannot fit from start_ onward. If prepare compacts,
    // start_ becomes 0 and the packet stays whole.
    if (buf_.size() - start_ < total) prepare(total - avail);
    return Out();
  }
  std::uint8_t* p = buf_.data() + start_;
  if (!opener_->open(seq_, {p, 4 + std::size_t{packet_length_}}, {p + 4 + packet_length_, tag})) {
    return Error{"ssh: message authentication failed"};
  }
  const std::size_t padding = p[4];
  // The padding length is read only after open(), so it comes from opened bytes. It must leave at
  // least one payload byte: with packet_length 12, a padding of 11 fails and a padding of 10
  // leaves a payload of 1.
  if (padding < kMinPadding || padding + 1 >= packet_length_) {
    return Error{"ssh: invalid padding length " + std::to_string(padding)};
  }
  // The packet is consumed here, but its bytes stay in buf_ until the next prepare(), which is
  // what keeps the returned span readable.
  have_length_ = false;
  start_ += total;
  ++seq_;
  last_wire_size_ = total;
  return Out(std::span<std::uint8_t>(p + 5, packet_length_ - 1 - padding));
}

}  // namespace lark::ssh
