#include "vless_codec.h"

namespace orvalo::protocols {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-' && (i == 8 || i == 13 || i == 18 || i == 23) && text.size() == 36) continue;
    const int v = hex_value(c);
    if (v < 0 || digits >= 32) return std::nullopt;
    out[digits / 2] = static_cast<std::uint8_t>(out[digits / 2] | (digits % 2 ? v : v << 4));
    ++digits;
  }
  if (digits != 32) return std::nullopt;
  return out;
}

crypto::Bytes vless_header(const std::array<std::uint8_t, 16>& uuid, std::uint8_t command,
                           crypto::ByteView address) {
  crypto::Bytes header;
  header.reserve(1 + uuid.size() + 2 + address.size());
  header.push_back(0);  // version
  header.insert(header.end(), uuid.begin(), uuid.end());
  header.push_back(0);  // no add-ons
  header.push_back(command);
  header.insert(header.end(), address.begin(), address.end());
  return header;
}

void VlessCodec::encode(crypto::ByteView plain, crypto::Bytes& wire) {
  if (!header_.empty()) {
    wire.insert(wire.end(), header_.begin(), header_.end());
    header_.clear();
  }
  wire.insert(wire.end(), plain.begin(), plain.end());
}

DecodeResult VlessCodec::decode(crypto::ByteView wire, crypto::Bytes& plain) {
  DecodeResult result;
  if (!answered_) {
    if (wire.size() < 2) return result;
    if (wire[0] != 0) {
      result.failed = true;
      return result;
    }
    const std::size_t addons = wire[1];
    if (wire.size() < 2 + addons) return result;
    answered_ = true;
    result.consumed = 2 + addons;
  }
  plain.insert(plain.end(), wire.begin() + result.consumed, wire.end());
  result.consumed = wire.size();
  return result;
}

}  // namespace orvalo::protocols
