#include "trojan_codec.h"

namespace orvalo::protocols {

crypto::Bytes trojan_header(std::string_view password, std::uint8_t command,
                            crypto::ByteView address) {
  const std::string hex = crypto::to_hex(crypto::sha224(crypto::view(password)));
  crypto::Bytes header(hex.begin(), hex.end());
  header.insert(header.end(), {'\r', '\n', command});
  header.insert(header.end(), address.begin(), address.end());
  header.insert(header.end(), {'\r', '\n'});
  return header;
}

void TrojanCodec::encode(crypto::ByteView plain, crypto::Bytes& wire) {
  if (!header_.empty()) {
    wire.insert(wire.end(), header_.begin(), header_.end());
    header_.clear();
  }
  wire.insert(wire.end(), plain.begin(), plain.end());
}

DecodeResult TrojanCodec::decode(crypto::ByteView wire, crypto::Bytes& plain) {
  plain.insert(plain.end(), wire.begin(), wire.end());
  return {.consumed = wire.size()};
}

}  // namespace orvalo::protocols
