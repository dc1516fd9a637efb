/*
 * Wraps OpenSSL for the protocol codecs. An `Aead` prepares one context for sealing and one for
 * opening with the key at construction, and each message then sets only its nonce, so the
 * directions do not disturb each other. The hashes share one helper, and the password derivation
 * chains MD5 through it. HKDF and the random generator throw on failure, whereas opening a message
 * that does not authenticate returns false.
 */
#include "crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace orvalo::protocols::crypto {
namespace {

const EVP_CIPHER* cipher_of(AeadKind kind) {
  switch (kind) {
    case AeadKind::aes_128_gcm: return EVP_aes_128_gcm();
    case AeadKind::aes_192_gcm: return EVP_aes_192_gcm();
    case AeadKind::aes_256_gcm: return EVP_aes_256_gcm();
    case AeadKind::chacha20_poly1305: return EVP_chacha20_poly1305();
  }
  return nullptr;
}

Bytes digest(const EVP_MD* md, ByteView data) {
  Bytes out(EVP_MD_get_size(md));
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
  out.resize(size);
  return out;
}

}  // namespace

std::size_t key_size(AeadKind kind) {
  switch (kind) {
    case AeadKind::aes_128_gcm: return 16;
    case AeadKind::aes_192_gcm: return 24;
    default: return 32;
  }
}

// Freeing a null context is allowed, so this also cleans up when the constructor throws after
// creating only one of them.
struct Aead::Contexts {
  EVP_CIPHER_CTX* seal = nullptr;
  EVP_CIPHER_CTX* open = nullptr;
  ~Contexts() {
    EVP_CIPHER_CTX_free(seal);
    EVP_CIPHER_CTX_free(open);
  }
};

Aead::Aead(AeadKind kind, ByteView key) : ctx_(std::make_unique<Contexts>()) {
  // OpenSSL takes the key as a bare pointer and reads as many bytes as the cipher needs, so a
  // short key has to be stopped here.
  if (key.size() != key_size(kind)) throw std::invalid_argument("AEAD key size");
  ctx_->seal = EVP_CIPHER_CTX_new();
  ctx_->open = EVP_CIPHER_CTX_new();
  if (!ctx_->seal || !ctx_->open) throw std::bad_alloc();
  const EVP_CIPHER* cipher = cipher_of(kind);
  EVP_EncryptInit_ex(ctx_->seal, cipher, nullptr, nullptr, nullptr);
  // The nonce length is set after the cipher is chosen and before a nonce is given.
  EVP_CIPHER_CTX_ctrl(ctx_->seal, EVP_CTRL_AEAD_SET_IVLEN, kNonceSize, nullptr);
  EVP_EncryptInit_ex(ctx_->seal, nullptr, nullptr, key.data(), nullptr);
  EVP_DecryptInit_ex(ctx_->open, cipher, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx_->open, EVP_CTRL_AEAD_SET_IVLEN, kNonceSize, nullptr);
  EVP_DecryptInit_ex(ctx_->open, nullptr, nullptr, key.data(), nullptr);
}

Aead::~Aead() = default;
Aead::Aead(Aead&&) noexcept = default;
Aead& Aead::operator=(Aead&&) noexcept = default;

// A plaintext of 100 bytes adds 116 to `out`: the ciphertext and then the tag. `nonce` must hold
// 12 bytes and must not repeat under the same key. `plain` must not point into `out`, because the
// resize may move its storage.
void Aead::seal(ByteView nonce, ByteView plain, ByteView aad, Bytes& out) {
  EVP_CIPHER_CTX* c = ctx_->seal;
  EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data());
  int n = 0;
  // A null output tells OpenSSL that these bytes are authenticated only, not encrypted.
  if (!aad.empty()) EVP_EncryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  const std::size_t start = out.size();
  out.resize(start + plain.size() + kTagSize);
  int written = 0;
  if (!plain.empty()) {
    EVP_EncryptUpdate(c, out.data() + start, &written, plain.data(), static_cast<int>(plain.size()));
  }
  int tail = 0;
  EVP_EncryptFinal_ex(c, out.data() + start + written, &tail);
  // The tag exists only after the final call.
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTagSize, out.data() + start + plain.size());
}

// Decryption writes to `out` before the tag is checked, so the caller may use the plaintext only
// after true. Input shorter than a tag is refused, which also keeps the body length from wrapping
// below zero.
bool Aead::open(ByteView nonce, ByteView cipher, ByteView aad, std::uint8_t* out) {
  if (cipher.size() < kTagSize) return false;
  std::uint8_t scratch[16];
  // Lets a message with an empty body be checked without an output buffer.
  if (out == nullptr) out = scratch;
  EVP_CIPHER_CTX* c = ctx_->open;
  const std::size_t body = cipher.size() - kTagSize;
  EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data());
  int n = 0;
  if (!aad.empty()) EVP_DecryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  int written = 0;
  if (body > 0 && EVP_DecryptUpdate(c, out, &written, cipher.data(), static_cast<int>(body)) != 1) {
    return false;
  }
  // The expected tag must be set before the final call, which does the comparison.
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTagSize,
                      const_cast<std::uint8_t*>(cipher.data() + body));
  int tail = 0;
  return EVP_DecryptFinal_ex(c, out + written, &tail) == 1;
}

void random_bytes(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    throw std::runtime_error("random generator failed");
  }
}

Bytes md5(ByteView data) { return digest(EVP_md5(), data); }
Bytes sha1(ByteView data) { return digest(EVP_sha1(), data); }
Bytes sha224(ByteView data) { return digest(EVP_sha224(), data); }
Bytes sha256(ByteView data) { return digest(EVP_sha256(), data); }

Bytes hkdf_sha1(ByteView key, ByteView salt, ByteView info, std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can go already.
  EVP_KDF_free(kdf);
  char digest_name[] = "SHA1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                                        key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end()};
  Bytes out(length);
  const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) throw std::runtime_error("HKDF failed");
  return out;
}

// Each round hashes the previous digest followed by the password; the first has no previous
// digest. A 24-byte key takes two rounds, 32 bytes, and is cut to 24. The same password and length
// give the same key.
Bytes bytes_to_key(std::string_view password, std::size_t length) {
  Bytes out;
  Bytes previous;
  while (out.size() < length) {
    Bytes input = previous;
    input.insert(input.end(), password.begin(), password.end());
    previous = md5(input);
    out.insert(out.end(), previous.begin(), previous.end());
  }
  out.resize(length);
  return out;
}

// Sizes are not checked: `key` and `block` must each hold at least 16 bytes.
std::array<std::uint8_t, 16> aes128_block(ByteView key, ByteView block) {
  std::array<std::uint8_t, 16> out{};
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(c, 0);
  int n = 0;
  EVP_EncryptUpdate(c, out.data(), &n, block.data(), 16);
  EVP_CIPHER_CTX_free(c);
  return out;
}

std::uint32_t crc32(ByteView data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : data) {
    crc ^= byte;
    // The subtraction turns the low bit into a mask: 1 gives all ones and applies the polynomial,
    // 0 gives zero and leaves only the shift. Empty input returns 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The byte is mixed in before the multiplication, which is what separates FNV-1a from FNV-1. The
// product wraps at 32 bits, and empty input returns the starting value.
std::uint32_t fnv1a32(ByteView data) {
  std::uint32_t hash = 2166136261u;
  for (std::uint8_t byte : data) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

std::string to_hex(ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t byte : data) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

std::string base64(ByteView data) {
  // Each started group of three bytes takes four characters, so 5 bytes give 8. The encoder also
  // writes a closing zero, which lands on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                static_cast<int>(data.size()));
  out.resize(n);
  return out;
}

Shake128Stream::Shake128Stream(ByteView seed) : seed_(seed.begin(), seed.end()) {}

// The first call produces 4096 bytes, enough for 2048 values. The next one doubles that to 8192
// and goes on at position 4096, as the earlier bytes come out unchanged. Values are read high byte
// first.
std::uint16_t Shake128Stream::next_u16() {
  if (position_ + 2 > output_.size()) {
    const std::size_t length = output_.empty() ? 4096 : output_.size() * 2;
    output_.resize(length);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_shake128(), nullptr);
    EVP_DigestUpdate(ctx, seed_.data(), seed_.size());
    EVP_DigestFinalXOF(ctx, output_.data(), output_.size());
    EVP_MD_CTX_free(ctx);
  }
  const std::uint16_t value =
      static_cast<std::uint16_t>((output_[position_] << 8) | output_[position_ + 1]);
  position_ += 2;
  return value;
}

}  // namespace orvalo::protocols::crypto
