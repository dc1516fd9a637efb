/*
 * Encrypts and decrypts Shadowsocks AEAD traffic, as a stream of chunks through SsCodec or as
 * single packets. Each direction of a stream starts with a salt, from which ss_subkey derives the
 * key for that direction. Every sealed or opened part then moves that direction's nonce on by one,
 * so chunks must be handled in order and exactly once. Packets carry their own salt and share no
 * state.
 */
#include "ss_codec.h"

namespace orvalo::protocols {

// The number is the key size in bytes, which the code below also uses as the salt size.
std::optional<SsCipher> ss_cipher(std::string_view name) {
  if (name == "aes-128-gcm") return SsCipher{crypto::AeadKind::aes_128_gcm, 16};
  if (name == "aes-192-gcm") return SsCipher{crypto::AeadKind::aes_192_gcm, 24};
  if (name == "aes-256-gcm") return SsCipher{crypto::AeadKind::aes_256_gcm, 32};
  if (name == "chacha20-ietf-poly1305" || name == "chacha20-poly1305") {
    return SsCipher{crypto::AeadKind::chacha20_poly1305, 32};
  }
  return std::nullopt;
}

void SsNonce::increment() {
  // The counter is little-endian, with the carry moving to later bytes: FF 00 becomes 00 01.
  for (auto& byte : value_) {
    if (++byte != 0) break;
  }
}

crypto::Bytes ss_subkey(crypto::ByteView master_key, crypto::ByteView salt) {
  return crypto::hkdf_sha1(master_key, salt, crypto::view("ss-subkey"), master_key.size());
}

// `salt` replaces the random one in encode. `filter` is kept as a plain pointer, not owned, and
// may be null; it must outlive the codec.
SsCodec::SsCodec(SsCipher cipher, crypto::Bytes master_key, crypto::Bytes header,
                 std::optional<crypto::Bytes> salt, SaltFilter* filter)
    : cipher_(cipher), master_key_(std::move(master_key)), header_(std::move(header)),
      salt_(std::move(salt)), filter_(filter) {}

void SsCodec::seal_chunk(crypto::ByteView piece, crypto::Bytes& wire) {
  // The length is sealed apart from the data, with its own nonce and tag: a piece of 300 bytes
  // sends 01 2C, then the data. It has to fit two bytes, so encode cuts the plaintext first.
  const std::uint8_t length[2] = {static_cast<std::uint8_t>(piece.size() >> 8),
                                  static_cast<std::uint8_t>(piece.size() & 0xFF)};
  seal_->seal(seal_nonce_.bytes(), length, {}, wire);
  seal_nonce_.increment();
  seal_->seal(seal_nonce_.bytes(), piece, {}, wire);
  seal_nonce_.increment();
}

void SsCodec::encode(crypto::ByteView plain, crypto::Bytes& wire) {
  // First call only. Even with empty `plain` it sends the salt and the address chunk.
  if (!seal_) {
    crypto::Bytes salt = salt_.value_or(crypto::Bytes(cipher_.key_size));
    if (!salt_) crypto::random_bytes(salt);
    // Recording our own salt lets decode refuse our stream if it is sent back to us.
    if (filter_) filter_->add(salt);
    seal_.emplace(cipher_.kind, ss_subkey(master_key_, salt));
    wire.insert(wire.end(), salt.begin(), salt.end());
    // The target address travels as the first chunk of its own.
    seal_chunk(header_, wire);
  }
  // Each chunk adds 34 bytes: 2 for the length and two tags of 16.
  wire.reserve(wire.size() + plain.size() + (plain.size() / kSsMaxPayload + 1) * 34);
  while (!plain.empty()) {
    const std::size_t n = std::min(plain.size(), kSsMaxPayload);
    seal_chunk(plain.first(n), wire);
    plain = plain.subspan(n);
  }
}

DecodeResult SsCodec::decode(crypto::ByteView wire, crypto::Bytes& plain) {
  DecodeResult result;
  if (!open_) {
    // Nothing is recorded until the salt is complete. Adding it on each attempt would make the
    // next call refuse its own stream as a replay.
    if (wire.size() < cipher_.key_size) return result;
    if (filter_ && !filter_->add(wire.first(cipher_.key_size))) {
      result.failed = true;  // a replayed or reflected stream
      return result;
    }
    open_.emplace(cipher_.kind, ss_subkey(master_key_, wire.first(cipher_.key_size)));
    result.consumed = cipher_.key_size;
  }
  while (true) {
    crypto::ByteView rest = wire.subspan(result.consumed);
    if (!pending_length_) {
      // The caller drops `consumed` bytes and calls again with the rest plus new data; a partial
      // chunk is left unconsumed.
      if (rest.size() < 2 + crypto::kTagSize) return result;
      std::uint8_t length[2];
      if (!open_->open(open_nonce_.bytes(), rest.first(2 + crypto::kTagSize), {}, length)) {
        result.failed = true;
        return result;
      }
      open_nonce_.increment();
      const std::size_t n = static_cast<std::size_t>((length[0] << 8) | length[1]);
      if (n > kSsMaxPayload) {
        result.failed = true;
        return result;
      }
      // Remembered across calls, because the length is already consumed and its nonce spent; it
      // cannot be opened again.
      pending_length_ = n;
      result.consumed += 2 + crypto::kTagSize;
      rest = rest.subspan(2 + crypto::kTagSize);
    }
    const std::size_t need = *pending_length_ + crypto::kTagSize;
    if (rest.size() < need) return result;
    const std::size_t start = plain.size();
    plain.resize(start + *pending_length_);
    if (!open_->open(open_nonce_.bytes(), rest.first(need), {}, plain.data() + start)) {
      // Removes the bytes of the chunk that failed its tag; chunks opened before it stay in
      // `plain`.
      plain.resize(start);
      result.failed = true;
      return result;
    }
    open_nonce_.increment();
    result.consumed += need;
    pending_length_.reset();
  }
}

crypto::Bytes ss_seal_packet(SsCipher cipher, crypto::ByteView master_key, crypto::ByteView address,
                             crypto::ByteView payload) {
  crypto::Bytes packet(cipher.key_size);
  crypto::random_bytes(packet);
  crypto::Aead aead(cipher.kind, ss_subkey(master_key, packet));
  crypto::Bytes plain(address.begin(), address.end());
  plain.insert(plain.end(), payload.begin(), payload.end());
  // A fixed zero nonce works here because each packet draws a new salt, and so has a key of its
  // own.
  const std::array<std::uint8_t, crypto::kNonceSize> zero{};
  aead.seal(zero, plain, {}, packet);
  return packet;
}

std::optional<crypto::Bytes> ss_open_packet(SsCipher cipher, crypto::ByteView master_key,
                                            crypto::ByteView packet) {
  // Also keeps the subtraction below from wrapping round on a short packet.
  if (packet.size() < cipher.key_size + crypto::kTagSize) return std::nullopt;
  crypto::Aead aead(cipher.kind, ss_subkey(master_key, packet.first(cipher.key_size)));
  crypto::ByteView sealed = packet.subspan(cipher.key_size);
  crypto::Bytes plain(sealed.size() - crypto::kTagSize);
  const std::array<std::uint8_t, crypto::kNonceSize> zero{};
  if (!aead.open(zero, sealed, {}, plain.data())) return std::nullopt;
  // The result still begins with the address, in front of the payload.
  return plain;
}

}  // namespace orvalo::protocols
