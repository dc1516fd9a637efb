// Shadowsocks AEAD framing. A TCP stream is a random salt, then chunks of an
// encrypted 2-byte length and an encrypted payload of at most 0x3FFF bytes,
// under a per-direction subkey HKDF-SHA1(master key, salt, "ss-subkey") and a
// little-endian nonce counter that grows by one per seal or open. A UDP packet
// is a salt and one sealed message (nonce zero) holding address and payload.
// Byte transforms with one shared piece of state: the process-wide filter of
// recent salts that refuses a replayed or reflected stream. One codec per
// connection.
#pragma once

#include "codec.h"
#include "salt_filter.h"
#include "protocols/options.h"

#include <optional>
#include <string_view>

namespace orvalo::protocols {

struct SsCipher {
  crypto::AeadKind kind;
  std::size_t key_size;
};

// The AEAD ciphers spoken; nullopt for any other name.
std::optional<SsCipher> ss_cipher(std::string_view name);

inline constexpr std::size_t kSsMaxPayload = 0x3FFF;

// Little-endian counter nonce of the Shadowsocks AEAD construction.
class SsNonce {
 public:
  crypto::ByteView bytes() const { return value_; }
  void increment();

 private:
  std::array<std::uint8_t, crypto::kNonceSize> value_{};
};

class SsCodec final : public Codec {
 public:
  // `salt` may be given for tests; otherwise it is random. `filter` null
  // turns the replay check off (tests that play both ends).
  SsCodec(SsCipher cipher, crypto::Bytes master_key, crypto::Bytes header,
          std::optional<crypto::Bytes> salt = std::nullopt,
          SaltFilter* filter = &SaltFilter::process());

  void encode(crypto::ByteView plain, crypto::Bytes& wire) override;
  DecodeResult decode(crypto::ByteView wire, crypto::Bytes& plain) override;

 private:
  void seal_chunk(crypto::ByteView piece, crypto::Bytes& wire);

  SsCipher cipher_;
  crypto::Bytes master_key_;
  crypto::Bytes header_;
  std::optional<crypto::Bytes> salt_;
  SaltFilter* filter_;
  std::optional<crypto::Aead> seal_;
  std::optional<crypto::Aead> open_;
  SsNonce seal_nonce_;
  SsNonce open_nonce_;
  std::optional<std::size_t> pending_length_;
};

crypto::Bytes ss_subkey(crypto::ByteView master_key, crypto::ByteView salt);

// UDP relay packets: `address` is a SOCKS5-form address (see address.h).
crypto::Bytes ss_seal_packet(SsCipher cipher, crypto::ByteView master_key, crypto::ByteView address,
                             crypto::ByteView payload);
// Plaintext (address followed by payload), or nullopt when the packet does
// not authenticate.
std::optional<crypto::Bytes> ss_open_packet(SsCipher cipher, crypto::ByteView master_key,
                                            crypto::ByteView packet);

}  // namespace orvalo::protocols
