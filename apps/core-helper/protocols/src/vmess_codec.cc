#include "vmess_codec.h"

#include <functional>

namespace orvalo::protocols {
namespace {

using crypto::Bytes;
using crypto::ByteView;

constexpr std::size_t kMaxChunk = 8192;  // what v2ray itself sends per chunk
constexpr std::size_t kBlock = 64;       // SHA-256 block size, kept through the nesting

// HMAC built on an arbitrary hash function of SHA-256's shape; VMess nests
// HMACs so that each level's hash is the HMAC of the level below.
Bytes hmac_with(const std::function<Bytes(ByteView)>& hash, ByteView key, ByteView message) {
  Bytes k(kBlock, 0);
  if (key.size() > kBlock) {
    const Bytes hashed = hash(key);
    std::copy(hashed.begin(), hashed.end(), k.begin());
  } else {
    std::copy(key.begin(), key.end(), k.begin());
  }
  Bytes inner(kBlock);
  Bytes outer(kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) {
    inner[i] = k[i] ^ 0x36;
    outer[i] = k[i] ^ 0x5c;
  }
  inner.insert(inner.end(), message.begin(), message.end());
  const Bytes inner_hash = hash(inner);
  outer.insert(outer.end(), inner_hash.begin(), inner_hash.end());
  return hash(outer);
}

Bytes kdf16(ByteView key, const std::vector<ByteView>& path) {
  Bytes out = vmess_kdf(key, path);
  out.resize(16);
  return out;
}

Bytes kdf12(ByteView key, const std::vector<ByteView>& path) {
  Bytes out = vmess_kdf(key, path);
  out.resize(crypto::kNonceSize);
  return out;
}

std::array<std::uint8_t, 16> first16(const Bytes& bytes) {
  std::array<std::uint8_t, 16> out{};
  std::copy_n(bytes.begin(), 16, out.begin());
  return out;
}

}  // namespace

std::optional<VmessSecurity> vmess_security(std::string_view cipher) {
  if (cipher.empty() || cipher == "auto" || cipher == "aes-128-gcm") return VmessSecurity::aes_128_gcm;
  if (cipher == "chacha20-poly1305" || cipher == "chacha20-ietf-poly1305") {
    return VmessSecurity::chacha20_poly1305;
  }
  if (cipher == "none") return VmessSecurity::none;
  return std::nullopt;
}

Bytes vmess_kdf(ByteView key, const std::vector<ByteView>& path) {
  std::function<Bytes(ByteView)> level = [](ByteView data) { return crypto::sha256(data); };
  const ByteView base = crypto::view("VMess AEAD KDF");
  level = [parent = level, base](ByteView data) { return hmac_with(parent, base, data); };
  for (ByteView step : path) {
    level = [parent = level, step](ByteView data) { return hmac_with(parent, step, data); };
  }
  return level(key);
}

std::array<std::uint8_t, 16> vmess_cmd_key(const std::array<std::uint8_t, 16>& uuid) {
  Bytes input(uuid.begin(), uuid.end());
  const std::string_view salt = "c48619fe-8f02-49e0-b9e9-edf763e17e21";
  input.insert(input.end(), salt.begin(), salt.end());
  return first16(crypto::md5(input));
}

std::array<std::uint8_t, 16> vmess_auth_id(const std::array<std::uint8_t, 16>& cmd_key,
                                           std::int64_t unix_time, std::uint32_t random) {
  std::array<std::uint8_t, 16> block{};
  for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(unix_time >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) block[8 + i] = static_cast<std::uint8_t>(random >> (24 - 8 * i));
  const std::uint32_t crc = crypto::crc32(ByteView(block).first(12));
  for (int i = 0; i < 4; ++i) block[12 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  const Bytes key = kdf16(cmd_key, {crypto::view("AES Auth ID Encryption")});
  return crypto::aes128_block(key, block);
}

VmessKeys VmessKeys::random() {
  VmessKeys keys;
  crypto::random_bytes(keys.body_key);
  crypto::random_bytes(keys.body_iv);
  std::array<std::uint8_t, 6> extra{};
  crypto::random_bytes(extra);
  keys.response_auth = extra[0];
  keys.auth_random = static_cast<std::uint32_t>(extra[1] << 24 | extra[2] << 16 | extra[3] << 8 | extra[4]);
  keys.padding = extra[5] & 0x0F;
  crypto::random_bytes(keys.connection_nonce);
  return keys;
}

Bytes vmess_request(const std::array<std::uint8_t, 16>& uuid, VmessSecurity security,
                    std::uint8_t command, ByteView address, const VmessKeys& keys,
                    std::int64_t unix_time) {
  Bytes header{1};
  header.insert(header.end(), keys.body_iv.begin(), keys.body_iv.end());
  header.insert(header.end(), keys.body_key.begin(), keys.body_key.end());
  header.push_back(keys.response_auth);
  header.push_back(0x01 | 0x04);  // chunked body with masked lengths
  header.push_back(static_cast<std::uint8_t>(keys.padding << 4 | static_cast<std::uint8_t>(security)));
  header.push_back(0);
  header.push_back(command);
  header.insert(header.end(), address.begin(), address.end());
  Bytes padding(keys.padding);
  if (!padding.empty()) crypto::random_bytes(padding);
  header.insert(header.end(), padding.begin(), padding.end());
  const std::uint32_t check = crypto::fnv1a32(header);
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<std::uint8_t>(check >> (24 - 8 * i)));

  const auto cmd_key = vmess_cmd_key(uuid);
  const auto auth_id = vmess_auth_id(cmd_key, unix_time, keys.auth_random);
  const ByteView id(auth_id);
  const ByteView nonce(keys.connection_nonce);
  Bytes out(auth_id.begin(), auth_id.end());
  const std::uint8_t length[2] = {static_cast<std::uint8_t>(header.size() >> 8),
                                  static_cast<std::uint8_t>(header.size() & 0xFF)};
  crypto::Aead length_aead(crypto::AeadKind::aes_128_gcm,
                           kdf16(cmd_key, {crypto::view("VMess Header AEAD Key_Length"), id, nonce}));
  length_aead.seal(kdf12(cmd_key, {crypto::view("VMess Header AEAD Nonce_Length"), id, nonce}),
                   length, id, out);
  out.insert(out.end(), nonce.begin(), nonce.end());
  crypto::Aead header_aead(crypto::AeadKind::aes_128_gcm,
                           kdf16(cmd_key, {crypto::view("VMess Header AEAD Key"), id, nonce}));
  header_aead.seal(kdf12(cmd_key, {crypto::view("VMess Header AEAD Nonce"), id, nonce}), header, id,
                   out);
  return out;
}

std::array<std::uint8_t, 16> vmess_response_key(const std::array<std::uint8_t, 16>& request_key) {
  return first16(crypto::sha256(request_key));
}

Bytes vmess_seal_response(const std::array<std::uint8_t, 16>& response_key,
                          const std::array<std::uint8_t, 16>& response_iv, ByteView header) {
  Bytes out;
  const std::uint8_t length[2] = {static_cast<std::uint8_t>(header.size() >> 8),
                                  static_cast<std::uint8_t>(header.size() & 0xFF)};
  crypto::Aead length_aead(crypto::AeadKind::aes_128_gcm,
                           kdf16(response_key, {crypto::view("AEAD Resp Header Len Key")}));
  length_aead.seal(kdf12(response_iv, {crypto::view("AEAD Resp Header Len IV")}), length, {}, out);
  crypto::Aead header_aead(crypto::AeadKind::aes_128_gcm,
                           kdf16(response_key, {crypto::view("AEAD Resp Header Key")}));
  header_aead.seal(kdf12(response_iv, {crypto::view("AEAD Resp Header IV")}), header, {}, out);
  return out;
}

VmessCodec::Body::Body(VmessSecurity security, const std::array<std::uint8_t, 16>& key,
                       const std::array<std::uint8_t, 16>& iv)
    : security_(security), iv_(iv), mask_(iv) {
  if (security == VmessSecurity::aes_128_gcm) {
    aead_.emplace(crypto::AeadKind::aes_128_gcm, key);
  } else if (security == VmessSecurity::chacha20_poly1305) {
    Bytes full = crypto::md5(key);
    const Bytes second = crypto::md5(full);
    full.insert(full.end(), second.begin(), second.end());
    aead_.emplace(crypto::AeadKind::chacha20_poly1305, full);
  }
  std::copy(iv_.begin() + 2, iv_.begin() + 12, nonce_.begin() + 2);
}

std::size_t VmessCodec::Body::overhead() const { return aead_ ? crypto::kTagSize : 0; }

ByteView VmessCodec::Body::nonce() {
  nonce_[0] = static_cast<std::uint8_t>(count_ >> 8);
  nonce_[1] = static_cast<std::uint8_t>(count_ & 0xFF);
  ++count_;
  return nonce_;
}

void VmessCodec::Body::seal(ByteView piece, Bytes& wire) {
  const std::size_t size = piece.size() + overhead();
  const std::uint16_t masked = static_cast<std::uint16_t>(size) ^ mask_.next_u16();
  wire.push_back(static_cast<std::uint8_t>(masked >> 8));
  wire.push_back(static_cast<std::uint8_t>(masked & 0xFF));
  if (aead_) {
    aead_->seal(nonce(), piece, {}, wire);
  } else {
    wire.insert(wire.end(), piece.begin(), piece.end());
  }
}

DecodeResult VmessCodec::Body::open(ByteView wire, Bytes& plain, bool framed) {
  DecodeResult result;
  while (true) {
    ByteView rest = wire.subspan(result.consumed);
    if (!pending_size_) {
      if (rest.size() < 2) return result;
      const std::uint16_t masked = static_cast<std::uint16_t>(rest[0] << 8 | rest[1]);
      pending_size_ = static_cast<std::size_t>(masked ^ mask_.next_u16());
      result.consumed += 2;
      rest = rest.subspan(2);
      if (*pending_size_ < overhead()) {
        result.failed = true;
        return result;
      }
    }
    const std::size_t size = *pending_size_;
    if (rest.size() < size) return result;
    const std::size_t payload = size - overhead();
    if (framed && payload > 0) {
      plain.push_back(static_cast<std::uint8_t>(payload >> 8));
      plain.push_back(static_cast<std::uint8_t>(payload & 0xFF));
    }
    const std::size_t start = plain.size();
    plain.resize(start + payload);
    if (aead_) {
      if (!aead_->open(nonce(), rest.first(size), {}, plain.data() + start)) {
        plain.resize(start);
        result.failed = true;
        return result;
      }
    } else {
      std::copy_n(rest.begin(), size, plain.begin() + start);
    }
    result.consumed += size;
    pending_size_.reset();
    if (payload == 0) {
      result.end = true;
      return result;
    }
  }
}

VmessCodec::VmessCodec(const std::array<std::uint8_t, 16>& uuid, VmessSecurity security,
                       ByteView address, const VmessKeys& keys, std::int64_t unix_time, bool packets)
    : header_(vmess_request(uuid, security, packets ? 2 : 1, address, keys, unix_time)),
      packets_(packets),
      response_auth_(keys.response_auth),
      response_key_(vmess_response_key(keys.body_key)),
      response_iv_(first16(crypto::sha256(keys.body_iv))),
      send_(security, keys.body_key, keys.body_iv) {
  receive_.emplace(security, response_key_, response_iv_);
}

void VmessCodec::encode(ByteView plain, Bytes& wire) {
  if (!header_.empty()) {
    wire.insert(wire.end(), header_.begin(), header_.end());
    header_.clear();
  }
  if (packets_) {
    if (!plain.empty()) send_.seal(plain.first(std::min(plain.size(), kMaxPacket)), wire);
    return;
  }
  while (!plain.empty()) {
    const std::size_t n = std::min(plain.size(), kMaxChunk - crypto::kTagSize);
    send_.seal(plain.first(n), wire);
    plain = plain.subspan(n);
  }
}

void VmessCodec::encode_end(Bytes& wire) { send_.seal({}, wire); }

DecodeResult VmessCodec::decode(ByteView wire, Bytes& plain) {
  DecodeResult result;
  if (!response_length_ || *response_length_ > 0) {
    if (!response_length_) {
      if (wire.size() < 2 + crypto::kTagSize) return result;
      crypto::Aead aead(crypto::AeadKind::aes_128_gcm,
                        kdf16(response_key_, {crypto::view("AEAD Resp Header Len Key")}));
      std::uint8_t length[2];
      if (!aead.open(kdf12(response_iv_, {crypto::view("AEAD Resp Header Len IV")}),
                     wire.first(2 + crypto::kTagSize), {}, length)) {
        result.failed = true;
        return result;
      }
      response_length_ = static_cast<std::size_t>(length[0] << 8 | length[1]);
      if (*response_length_ < 4) {
        result.failed = true;
        return result;
      }
    }
    const std::size_t total = 2 + crypto::kTagSize + *response_length_ + crypto::kTagSize;
    if (wire.size() < total) return result;
    crypto::Aead aead(crypto::AeadKind::aes_128_gcm,
                      kdf16(response_key_, {crypto::view("AEAD Resp Header Key")}));
    Bytes header(*response_length_);
    if (!aead.open(kdf12(response_iv_, {crypto::view("AEAD Resp Header IV")}),
                   wire.subspan(2 + crypto::kTagSize, *response_length_ + crypto::kTagSize), {},
                   header.data()) ||
        header[0] != response_auth_) {
      result.failed = true;
      return result;
    }
    response_length_ = 0;
    result.consumed = total;
  }
  DecodeResult body = receive_->open(wire.subspan(result.consumed), plain, packets_);
  body.consumed += result.consumed;
  return body;
}

}  // namespace orvalo::protocols
