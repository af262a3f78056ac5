#pragma once
// Algorithm negotiation (RFC 4253 s7.1): for each name-list, the first
// algorithm of the client's list that the server also offers. Marker names
// (strict key exchange, ext-info) never count as algorithms.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/kex.h"
#include "platform/crypto/packet_protection.h"
#include "platform/ssh/messages.h"
#include "platform/wire/result.h"

namespace lark::ssh {

inline constexpr std::string_view kStrictKexServer = "kex-strict-s-v00@openssh.com";
inline constexpr std::string_view kStrictKexClient = "kex-strict-c-v00@openssh.com";
inline constexpr std::string_view kHostKeyAlgorithm = "ecdsa-sha2-nistp256";

// True for names that signal an extension rather than name an algorithm.
bool is_marker(std::string_view name);

// The first client name that the server lists; markers are skipped.
std::optional<std::string> choose(const std::vector<std::string>& client, const std::vector<std::string>& server);

// "[a b c]": the names between square brackets, separated by single blanks.
std::string format_list(const std::vector<std::string>& names);

struct Algorithms {
  const crypto::KexInfo* kex = nullptr;
  const crypto::CipherInfo* cipher_c2s = nullptr;
  const crypto::CipherInfo* cipher_s2c = nullptr;
  const crypto::MacInfo* mac_c2s = nullptr;  // null when the cipher is AEAD
  const crypto::MacInfo* mac_s2c = nullptr;
};

// Negotiates every list. A list without a common entry fails with
// "ssh: no common algorithm for <what>; client offered: [..], server offered: [..]".
// The MAC lists are not required to match when that direction's cipher is
// AEAD (the negotiated MAC would be unused).
Result<Algorithms> negotiate(const KexInit& client, const KexInit& server);

// True when the client's guessed first key-exchange packet (RFC 4253 s7)
// used the algorithms that were negotiated.
bool guess_matches(const KexInit& client, const Algorithms& chosen);

}  // namespace lark::ssh
