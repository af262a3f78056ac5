/*
 * Builds the method-independent parts of a key exchange: the exchange hash H, the server's reply
 * message, and each direction's keys. exchange_hash and build_kex_reply both use the same
 * public_as_mpint flag of KexInfo to pick between string and mpint encoding of the public values,
 * so the hashed bytes match the sent ones. derive_keys runs one helper twice, with letter 'A' for
 * client to server and 'B' for server to client.
 */
#include "platform/ssh/key_exchange.h"

#include "platform/crypto/hash.h"
#include "platform/wire/writer.h"

namespace lark::ssh {

std::vector<std::uint8_t> exchange_hash(const crypto::KexInfo& kex, const ExchangeHashInput& in) {
  wire::WireWriter w;
  w.string(in.client_id).string(in.server_id);
  w.string(in.client_kexinit).string(in.server_kexinit);
  w.string(in.host_key_blob);
  if (kex.public_as_mpint) {
    w.string(in.client_public);  // mpint e exactly as the client encoded it
    w.mpint_unsigned(in.server_public);
  } else {
    w.string(in.client_public).string(in.server_public);
  }
  // K goes in raw because shared_secret_mpint already carries its length field; wrapping it as a
  // string would add a second one.
  w.raw(in.shared_secret_mpint);
  // The digest algorithm comes from the negotiated key exchange, so H's length depends on the
  // method.
  auto h = crypto::digest(kex.hash, w.buffer());
  return h;
}

std::vector<std::uint8_t> build_kex_reply(const crypto::KexInfo& kex, std::span<const std::uint8_t> host_key_blob,
                                          std::span<const std::uint8_t> server_public,
                                          std::span<const std::uint8_t> signature) {
  wire::WireWriter w;
  w.u8(kMsgKexReplyMethod).string(host_key_blob);
  if (kex.public_as_mpint) {
    // In the mpint case the same unsigned magnitude is encoded here as in exchange_hash, which
    // keeps the reply consistent with the hash that was signed.
    w.mpint_unsigned(server_public);
  } else {
    w.string(server_public);
  }
  w.string(signature);
  return w.take();
}

namespace {
crypto::DirectionKeys direction(const Algorithms& algs, const crypto::CipherInfo& cipher, const crypto::MacInfo* mac,
                                char iv_letter, std::span<const std::uint8_t> k,
                                std::span<const std::uint8_t> h, std::span<const std::uint8_t> sid) {
  // This dereferences algs.kex, so it needs a negotiated Algorithms with a key exchange set.
  const auto alg = algs.kex->hash;
  crypto::DirectionKeys keys;
  // The IV, key and MAC letters sit two apart: 'A' gives IV 'A', key 'C', MAC 'E', and 'B' gives
  // 'B', 'D', 'F'. The IV is skipped for ciphers with iv_len 0.
  if (cipher.iv_len > 0) keys.iv = crypto::derive_key(alg, k, h, iv_letter, sid, cipher.iv_len);
  keys.key = crypto::derive_key(alg, k, h, static_cast<char>(iv_letter + 2), sid, cipher.key_len);
  // AEAD ciphers authenticate on their own, so no MAC key is derived for them even if a MAC is
  // passed.
  if (!cipher.aead && mac != nullptr) {
    keys.mac_key = crypto::derive_key(alg, k, h, static_cast<char>(iv_letter + 4), sid, mac->key_len);
  }
  return keys;
}
}  // namespace

DirectionKeySet derive_keys(const Algorithms& algs, std::span<const std::uint8_t> shared_secret_mpint,
                            std::span<const std::uint8_t> exchange_hash, std::span<const std::uint8_t> session_id) {
  DirectionKeySet set;
  // Both cipher pointers are dereferenced, so both must be set, as negotiate guarantees on
  // success.
  set.c2s = direction(algs, *algs.cipher_c2s, algs.mac_c2s, 'A', shared_secret_mpint, exchange_hash, session_id);
  set.s2c = direction(algs, *algs.cipher_s2c, algs.mac_s2c, 'B', shared_secret_mpint, exchange_hash, session_id);
  return set;
}

}  // namespace lark::ssh
