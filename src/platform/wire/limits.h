#pragma once
// Every size limit of the protocols in one place. Lengths that a peer sends
// are clamped or rejected against these before anything is allocated.
#include <cstddef>
#include <cstdint>

namespace lark::limits {

// SSH transport (RFC 4253 s6.1): the largest packet_length accepted or sent.
inline constexpr std::size_t kMaxPacketLength = 262144;
// Identification exchange (RFC 4253 s4.2): bytes read before giving up.
inline constexpr std::size_t kMaxIdentificationBytes = 255;
// Connection protocol (RFC 4254 s5.1): what the server announces for its side.
inline constexpr std::uint32_t kChannelWindow = 2097152;
inline constexpr std::uint32_t kChannelMaxPacket = 32768;
// Bounds on the peer's announced maximum packet size for a channel.
inline constexpr std::uint32_t kPeerMaxPacketMin = 9;
inline constexpr std::uint32_t kPeerMaxPacketMax = 2147483648u;
// Re-key budgets (RFC 4344 s3.1 and the ChaCha20 note).
inline constexpr std::uint64_t kRekeyPackets = 2147483648ull;
inline constexpr std::uint64_t kRekeyBytesAes = 68719476736ull;      // 2^36
inline constexpr std::uint64_t kRekeyBytesChacha = 1073741824ull;    // 2^30
// User authentication: counted failures before the disconnect.
inline constexpr int kMaxAuthFailures = 6;

// SFTP v3: the largest packet accepted, and the most data one READ returns.
inline constexpr std::size_t kMaxSftpPacket = 262144;
inline constexpr std::size_t kMaxSftpRead = 32768;
// Entries per READDIR reply.
inline constexpr std::size_t kReaddirPage = 100;
// Transfer workers per engine run and the queue in front of them.
inline constexpr std::size_t kTransferWorkers = 8;
inline constexpr std::size_t kTransferQueue = 8;

}  // namespace lark::limits
