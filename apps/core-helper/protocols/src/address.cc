/*
 * Turns a target into the address bytes of a request header, and reads the SOCKS5 form back into a
 * target. Encoding appends to a buffer that the caller owns, while decoding takes a view and
 * reports how many bytes the address used, so that the caller can find what follows it. Nothing is
 * kept between calls.
 */
#include "address.h"

#include <asio/ip/address.hpp>

namespace orvalo::protocols {
namespace {

void put_port(std::uint16_t port, crypto::Bytes& out) {
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.push_back(static_cast<std::uint8_t>(port & 0xFF));
}

}  // namespace

bool encode_address(const Target& target, AddressStyle style, crypto::Bytes& out) {
  const bool socks = style == AddressStyle::socks;
  if (!socks) put_port(target.port, out);
  std::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(target.host, ec);
  if (!ec && ip.is_v4()) {
    out.push_back(1);
    const auto bytes = ip.to_v4().to_bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  } else if (!ec && ip.is_v6()) {
    out.push_back(socks ? 4 : 3);
    const auto bytes = ip.to_v6().to_bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  } else {
    // The length goes out as one byte, hence the limit of 255.
    if (target.host.empty() || target.host.size() > 255) return false;
    out.push_back(socks ? 3 : 2);
    out.push_back(static_cast<std::uint8_t>(target.host.size()));
    out.insert(out.end(), target.host.begin(), target.host.end());
  }
  if (socks) put_port(target.port, out);
  return true;
}

std::optional<DecodedAddress> decode_socks_address(crypto::ByteView data) {
  if (data.empty()) return std::nullopt;
  DecodedAddress result;
  std::size_t pos = 1;
  switch (data[0]) {
    case 1: {
      if (data.size() < 1 + 4 + 2) return std::nullopt;
      asio::ip::address_v4::bytes_type b;
      std::copy_n(data.begin() + 1, 4, b.begin());
      result.target.host = asio::ip::address_v4(b).to_string();
      pos += 4;
      break;
    }
    case 3: {
      if (data.size() < 2) return std::nullopt;
      const std::size_t n = data[1];
      if (n == 0 || data.size() < 2 + n + 2) return std::nullopt;
      result.target.host.assign(reinterpret_cast<const char*>(data.data() + 2), n);
      pos += 1 + n;
      break;
    }
    case 4: {
      if (data.size() < 1 + 16 + 2) return std::nullopt;
      asio::ip::address_v6::bytes_type b;
      std::copy_n(data.begin() + 1, 16, b.begin());
      result.target.host = asio::ip::address_v6(b).to_string();
      pos += 16;
      break;
    }
    default:
      return std::nullopt;
  }
  // Each case has checked that two port bytes follow. An 11-byte domain leaves `pos` at 13, giving
  // a size of 15.
  result.target.port = static_cast<std::uint16_t>((data[pos] << 8) | data[pos + 1]);
  result.size = pos + 2;
  return result;
}

}  // namespace orvalo::protocols
