#pragma once
// SecureBytes: an owned byte buffer for key material that is wiped with
// OPENSSL_cleanse when it is dropped or replaced. Move-only.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lark::crypto {

class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(std::size_t n) : bytes_(n) {}
  explicit SecureBytes(std::span<const std::uint8_t> src) : bytes_(src.begin(), src.end()) {}
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  SecureBytes(SecureBytes&& o) noexcept : bytes_(std::move(o.bytes_)) {}
  SecureBytes& operator=(SecureBytes&& o) noexcept;
  ~SecureBytes() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<std::uint8_t> span() { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }
  // Appends; reallocation wipes the old storage first.
  void append(std::span<const std::uint8_t> src);
  void resize(std::size_t n);  // shrinking wipes the cut bytes
  void wipe();                 // cleanse and empty

 private:
  std::vector<std::uint8_t> bytes_;
};

// Constant-time equality (CRYPTO_memcmp); false when the sizes differ.
bool ct_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Fills `out` from the operating system's secure random source (RAND_bytes).
// Aborts the process if the source fails: nothing sensible can go on.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace lark::crypto
