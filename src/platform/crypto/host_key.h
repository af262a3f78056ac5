#pragma once
// The server's ECDSA P-256 host key, "ecdsa-sha2-nistp256" (RFC 5656 s3).
// Generated in memory at every start; never written or exported.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/wire/result.h"

namespace lark::crypto {

class HostKey {
 public:
  // A fresh key from the secure random source. The error text is OpenSSL's.
  static Result<std::unique_ptr<HostKey>> generate();
  ~HostKey();
  HostKey(const HostKey&) = delete;
  HostKey& operator=(const HostKey&) = delete;

  // Verifies that the key can sign (used once at start-up).
  Status check_signer() const;
  // string "ecdsa-sha2-nistp256", string "nistp256", string Q.
  const std::vector<std::uint8_t>& public_blob() const { return blob_; }
  // Signature blob over `data` (the exchange hash): string
  // "ecdsa-sha2-nistp256", string (mpint r, mpint s). Thread-safe.
  Result<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> data) const;
  // "SHA256:" and the unpadded base64 of SHA-256(public_blob()).
  std::string fingerprint() const;

 private:
  struct Impl;
  explicit HostKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::vector<std::uint8_t> blob_;
};

// Checks an "ecdsa-sha2-nistp256" signature blob against a public key blob.
// Used by tests and by the client side of in-process tests.
bool verify_host_signature(std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> data,
                           std::span<const std::uint8_t> signature_blob);

}  // namespace lark::crypto
