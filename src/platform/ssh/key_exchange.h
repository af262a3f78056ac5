#pragma once
// The generic key-exchange computations of RFC 4253 s7.2 and s8 that do not
// depend on the method: the exchange hash H and the derivation of each
// direction's keys from K, H and the session identifier. The method's own
// mathematics is in platform/crypto/kex.h.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/crypto/kex.h"
#include "platform/crypto/packet_protection.h"
#include "platform/ssh/negotiate.h"

namespace lark::ssh {

struct ExchangeHashInput {
  std::string_view client_id;  // V_C, without CR LF
  std::string_view server_id;  // V_S
  std::span<const std::uint8_t> client_kexinit;  // I_C, from the message number on
  std::span<const std::uint8_t> server_kexinit;  // I_S
  std::span<const std::uint8_t> host_key_blob;   // K_S
  // Q_C as received, or for group14 the mpint bytes of e as received.
  std::span<const std::uint8_t> client_public;
  // Q_S, or for group14 the unsigned magnitude of f.
  std::span<const std::uint8_t> server_public;
  std::span<const std::uint8_t> shared_secret_mpint;  // K, with its length field
};

// H = HASH(string V_C || string V_S || string I_C || string I_S || string K_S
//          || method values || mpint K). Method values are string Q_C ||
// string Q_S (RFC 5656 s4, RFC 8731 s3) or mpint e || mpint f (RFC 4253 s8).
std::vector<std::uint8_t> exchange_hash(const crypto::KexInfo& kex, const ExchangeHashInput& in);

// The server's KEX reply (message 31): string K_S, the server's public
// value (string Q_S or mpint f), string signature.
std::vector<std::uint8_t> build_kex_reply(const crypto::KexInfo& kex, std::span<const std::uint8_t> host_key_blob,
                                          std::span<const std::uint8_t> server_public,
                                          std::span<const std::uint8_t> signature);

// Both directions' protection from the new keys (RFC 4253 s7.2): letters A,
// C, E for client to server (the opener), B, D, F for server to client.
struct DirectionKeySet {
  crypto::DirectionKeys c2s;
  crypto::DirectionKeys s2c;
};
DirectionKeySet derive_keys(const Algorithms& algs, std::span<const std::uint8_t> shared_secret_mpint,
                            std::span<const std::uint8_t> exchange_hash, std::span<const std::uint8_t> session_id);

}  // namespace lark::ssh
