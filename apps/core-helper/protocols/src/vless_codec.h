// VLESS framing without flow: request version 0, the 16-byte user id, an
// empty add-ons block, command (1 TCP, 2 UDP), then port and address in the
// VMess form; the payload follows as it is. The answer is version 0 and an
// add-ons block that is skipped. Pure byte transforms.
#pragma once

#include "codec.h"

#include <array>
#include <optional>
#include <string_view>

namespace orvalo::protocols {

// The 16 bytes of a textual UUID (with or without dashes); nullopt if malformed.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);

crypto::Bytes vless_header(const std::array<std::uint8_t, 16>& uuid, std::uint8_t command,
                           crypto::ByteView address);

class VlessCodec final : public Codec {
 public:
  explicit VlessCodec(crypto::Bytes header) : header_(std::move(header)) {}
  void encode(crypto::ByteView plain, crypto::Bytes& wire) override;
  DecodeResult decode(crypto::ByteView wire, crypto::Bytes& plain) override;
  bool transparent_encode() const override { return header_.empty(); }
  bool transparent_decode() const override { return answered_; }

 private:
  crypto::Bytes header_;
  bool answered_ = false;
};

}  // namespace orvalo::protocols
