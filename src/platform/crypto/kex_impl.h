#pragma once
// Private to the crypto library: one key-agreement party per family. The
// same object serves both roles: it makes an ephemeral key pair, shows its
// public value, and derives K from the peer's. kex_server() runs one for the
// server; KexClient::start() hands one to the test client.
#include <memory>
#include <span>

#include "platform/crypto/kex.h"
#include "platform/crypto/openssl_ptr.h"

namespace lark::crypto::detail {

// K as an SSH mpint with its length field (RFC 4251 s5): leading zero bytes
// dropped, a 0x00 added when the top bit is set.
SecureBytes mpint_from_magnitude(std::span<const std::uint8_t> magnitude);

// EVP_PKEY_derive of `own` with `peer`, the peer validated by OpenSSL.
Result<SecureBytes> derive_shared(EVP_PKEY* own, EVP_PKEY* peer);

Result<std::unique_ptr<KexClient>> start_x25519();
// `group` is OpenSSL's curve name ("P-256", "P-384", "P-521").
Result<std::unique_ptr<KexClient>> start_ecdh(const char* group);
Result<std::unique_ptr<KexClient>> start_dh_group14();

}  // namespace lark::crypto::detail
