// VMess with the AEAD request header (alterId 0). The request header is
// sealed under keys derived from the user's command key by the nested
// HMAC-SHA256 KDF and introduced by an encrypted authentication id carrying
// the time; the body travels in chunks whose 2-byte lengths are masked by a
// SHAKE128 stream and whose payloads are sealed with AES-128-GCM or
// ChaCha20-Poly1305 (or sent as they are for "none"). The server answers with
// an AEAD response header, then chunks of its own under keys derived from
// ours. Pure byte transforms; `VmessKeys` may be fixed for tests.
#pragma once

#include "codec.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvalo::protocols {

enum class VmessSecurity : std::uint8_t { aes_128_gcm = 3, chacha20_poly1305 = 4, none = 5 };

// "auto" picks AES-128-GCM, the one x86-64 and ARM64 machines accelerate.
std::optional<VmessSecurity> vmess_security(std::string_view cipher);

// The nested-HMAC key derivation of VMess AEAD.
crypto::Bytes vmess_kdf(crypto::ByteView key, const std::vector<crypto::ByteView>& path);
std::array<std::uint8_t, 16> vmess_cmd_key(const std::array<std::uint8_t, 16>& uuid);
std::array<std::uint8_t, 16> vmess_auth_id(const std::array<std::uint8_t, 16>& cmd_key,
                                           std::int64_t unix_time, std::uint32_t random);

struct VmessKeys {
  std::array<std::uint8_t, 16> body_key{};
  std::array<std::uint8_t, 16> body_iv{};
  std::uint8_t response_auth = 0;
  std::uint32_t auth_random = 0;
  std::array<std::uint8_t, 8> connection_nonce{};
  std::uint8_t padding = 0;  // 0..15 random bytes in the header
  static VmessKeys random();
};

// The sealed header: auth id, sealed length, connection nonce, sealed header.
crypto::Bytes vmess_request(const std::array<std::uint8_t, 16>& uuid, VmessSecurity security,
                            std::uint8_t command, crypto::ByteView address, const VmessKeys& keys,
                            std::int64_t unix_time);

class VmessCodec final : public Codec {
 public:
  // `packets`: the UDP command. Each encode call is then one chunk (one
  // datagram, at most kMaxPacket bytes) and each decoded chunk comes out with
  // a 2-byte big-endian length before it, so datagram bounds survive.
  VmessCodec(const std::array<std::uint8_t, 16>& uuid, VmessSecurity security,
             crypto::ByteView address, const VmessKeys& keys, std::int64_t unix_time,
             bool packets = false);

  static constexpr std::size_t kMaxPacket = 8192 - crypto::kTagSize;

  void encode(crypto::ByteView plain, crypto::Bytes& wire) override;
  void encode_end(crypto::Bytes& wire) override;
  DecodeResult decode(crypto::ByteView wire, crypto::Bytes& plain) override;

  // One direction of the chunked body; public for the codec tests.
  class Body {
   public:
    Body(VmessSecurity security, const std::array<std::uint8_t, 16>& key,
         const std::array<std::uint8_t, 16>& iv);
    void seal(crypto::ByteView piece, crypto::Bytes& wire);
    // Opens complete chunks of `wire`; see DecodeResult. With `framed`, each
    // chunk's payload is preceded by its 2-byte length.
    DecodeResult open(crypto::ByteView wire, crypto::Bytes& plain, bool framed = false);

   private:
    crypto::ByteView nonce();
    std::size_t overhead() const;

    VmessSecurity security_;
    std::optional<crypto::Aead> aead_;
    std::array<std::uint8_t, 16> iv_;
    crypto::Shake128Stream mask_;
    std::uint16_t count_ = 0;
    std::array<std::uint8_t, crypto::kNonceSize> nonce_{};
    std::optional<std::size_t> pending_size_;
  };

 private:
  crypto::Bytes header_;
  bool packets_;
  std::uint8_t response_auth_;
  std::array<std::uint8_t, 16> response_key_;
  std::array<std::uint8_t, 16> response_iv_;
  Body send_;
  std::optional<Body> receive_;
  std::optional<std::size_t> response_length_;
};

// The server's response header, sealed: for the codec tests, which play the
// server's part with the keys a server would derive.
crypto::Bytes vmess_seal_response(const std::array<std::uint8_t, 16>& response_key,
                                  const std::array<std::uint8_t, 16>& response_iv,
                                  crypto::ByteView header);
std::array<std::uint8_t, 16> vmess_response_key(const std::array<std::uint8_t, 16>& request_key);

}  // namespace orvalo::protocols
