#include "platform/crypto/secure_bytes.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace lark::crypto {

namespace {

// Moves `bytes` into storage of at least `capacity` bytes, cleansing the old
// storage, so that no copy of the contents is left behind in freed memory.
void grow_securely(std::vector<std::uint8_t>& bytes, std::size_t capacity) {
  if (capacity <= bytes.capacity()) return;
  std::vector<std::uint8_t> fresh;
  fresh.reserve(std::max(capacity, bytes.capacity() * 2));
  fresh.assign(bytes.begin(), bytes.end());
  // Cleanse the whole old allocation, not only its live part: earlier
  // shrinks may have left cut bytes there (they were cleansed then, but
  // this keeps the rule simple).
  bytes.resize(bytes.capacity());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.swap(fresh);
}

}  // namespace

SecureBytes& SecureBytes::operator=(SecureBytes&& o) noexcept {
  if (this != &o) {
    wipe();
    bytes_ = std::move(o.bytes_);
    o.bytes_.clear();
  }
  return *this;
}

void SecureBytes::append(std::span<const std::uint8_t> src) {
  grow_securely(bytes_, bytes_.size() + src.size());
  bytes_.insert(bytes_.end(), src.begin(), src.end());
}

void SecureBytes::resize(std::size_t n) {
  if (n < bytes_.size()) {
    OPENSSL_cleanse(bytes_.data() + n, bytes_.size() - n);
  } else {
    grow_securely(bytes_, n);
  }
  bytes_.resize(n);
}

void SecureBytes::wipe() {
  if (bytes_.capacity() != 0) {
    // Cleanse the whole allocation: bytes beyond size() may hold cut data.
    bytes_.resize(bytes_.capacity());
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }
  bytes_.clear();
  bytes_.shrink_to_fit();
}

bool ct_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      std::fputs("fatal: the secure random source failed\n", stderr);
      std::abort();
    }
    done += chunk;
  }
}

}  // namespace lark::crypto
