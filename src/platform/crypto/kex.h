#pragma once
// Key-exchange methods, server side (RFC 4253 s8, RFC 5656 s4, RFC 8731).
// The message flow and exchange hash live in the SSH layer; this file only
// provides each method's mathematics on top of OpenSSL.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/crypto/hash.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/wire/result.h"

namespace lark::crypto {

struct KexInfo {
  std::string_view name;  // e.g. "curve25519-sha256@libssh.org"
  HashAlg hash;
  // true for diffie-hellman-group14-sha1: the public values travel, and
  // enter the exchange hash, as mpint e and mpint f; otherwise as strings
  // Q_C and Q_S.
  bool public_as_mpint;
};

// Offered list, in preference order.
const std::vector<KexInfo>& kex_table();
const KexInfo* find_kex(std::string_view name);

struct KexServerResult {
  // The server's public value: Q_S (raw bytes: 32 bytes for X25519, an
  // uncompressed point for ECDH) or, for group14, the unsigned big-endian
  // magnitude of f (to be written with WireWriter::mpint_unsigned).
  std::vector<std::uint8_t> server_public;
  // The shared secret K encoded as an SSH mpint, including its 4-byte
  // length field, ready for the exchange hash and derive_key.
  SecureBytes shared_secret_mpint;
};

// Runs the server side of `kex` for the client's public value as received:
// Q_C bytes, or for group14 the mpint bytes of e as sent (two's complement,
// without the length field). Validates the client's value (point on the
// curve, X25519 result not all zero, 1 < e < p-1) and fails otherwise.
Result<KexServerResult> kex_server(const KexInfo& kex, std::span<const std::uint8_t> client_public);

// The client side, for in-process tests and fuzzers: makes an ephemeral key
// pair, then computes K from the server's public value.
class KexClient {
 public:
  static Result<std::unique_ptr<KexClient>> start(const KexInfo& kex);
  virtual ~KexClient() = default;
  // Q_C, or for group14 the unsigned magnitude of e.
  virtual std::vector<std::uint8_t> client_public() const = 0;
  // `server_public` as received: Q_S, or the mpint bytes of f.
  virtual Result<SecureBytes> finish(std::span<const std::uint8_t> server_public) = 0;
};

}  // namespace lark::crypto
