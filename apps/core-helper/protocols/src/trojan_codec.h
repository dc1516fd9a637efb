// Trojan framing: the hex SHA-224 of the password, CRLF, a command (1 connect,
// 3 UDP associate), a SOCKS5-form address, CRLF, then the payload as it is.
// The server sends no answer header. Pure byte transforms.
#pragma once

#include "codec.h"

#include <string_view>

namespace orvalo::protocols {

crypto::Bytes trojan_header(std::string_view password, std::uint8_t command,
                            crypto::ByteView address);

class TrojanCodec final : public Codec {
 public:
  explicit TrojanCodec(crypto::Bytes header) : header_(std::move(header)) {}
  void encode(crypto::ByteView plain, crypto::Bytes& wire) override;
  DecodeResult decode(crypto::ByteView wire, crypto::Bytes& plain) override;
  bool transparent_encode() const override { return header_.empty(); }
  bool transparent_decode() const override { return true; }

 private:
  crypto::Bytes header_;
};

}  // namespace orvalo::protocols
