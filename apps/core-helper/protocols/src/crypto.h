// Small wrappers over OpenSSL for the node protocols: AEAD seal/open with a
// key fixed at construction, the hashes and key derivations the protocols are
// built from, and checksums. Pure functions and value objects; an `Aead` is
// owned by one codec and used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::protocols::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

enum class AeadKind { aes_128_gcm, aes_192_gcm, aes_256_gcm, chacha20_poly1305 };

inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kNonceSize = 12;

std::size_t key_size(AeadKind kind);

// One AEAD key, reused for many messages with a fresh nonce each. The OpenSSL
// context keeps the key schedule, so only the nonce is set per message.
class Aead {
 public:
  Aead(AeadKind kind, ByteView key);
  ~Aead();
  Aead(Aead&&) noexcept;
  Aead& operator=(Aead&&) noexcept;

  // Appends ciphertext and tag of `plain` to `out`.
  void seal(ByteView nonce, ByteView plain, ByteView aad, Bytes& out);
  // Writes plaintext (cipher.size() - 16 bytes) to `out`; false when the tag
  // does not match (nothing useful is left in `out` then).
  bool open(ByteView nonce, ByteView cipher, ByteView aad, std::uint8_t* out);

 private:
  struct Contexts;
  std::unique_ptr<Contexts> ctx_;
};

void random_bytes(std::span<std::uint8_t> out);
Bytes md5(ByteView data);
Bytes sha1(ByteView data);
Bytes sha224(ByteView data);
Bytes sha256(ByteView data);
Bytes hkdf_sha1(ByteView key, ByteView salt, ByteView info, std::size_t length);
// OpenSSL's EVP_BytesToKey with MD5 and no salt, as Shadowsocks derives its
// master key from a password.
Bytes bytes_to_key(std::string_view password, std::size_t length);
// One AES-128 block in ECB mode.
std::array<std::uint8_t, 16> aes128_block(ByteView key, ByteView block);
std::uint32_t crc32(ByteView data);
std::uint32_t fnv1a32(ByteView data);
std::string to_hex(ByteView data);
std::string base64(ByteView data);

// SHAKE128 output of a fixed seed, read two bytes at a time. OpenSSL 3.0
// squeezes an XOF only once, so the output is recomputed with double length
// when it runs out; the prefix stays the same, and the cost stays linear.
class Shake128Stream {
 public:
  explicit Shake128Stream(ByteView seed);
  std::uint16_t next_u16();

 private:
  Bytes seed_;
  Bytes output_;
  std::size_t position_ = 0;
};

}  // namespace orvalo::protocols::crypto
