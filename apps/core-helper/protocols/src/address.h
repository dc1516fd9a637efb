// Target addresses as the node protocols put them on the wire. Shadowsocks
// and Trojan use the SOCKS5 form (type 1 IPv4, 3 domain, 4 IPv6, then the
// port); VMess and VLESS put the port first and number the types 1, 2, 3.
// Pure functions.
#pragma once

#include "crypto.h"
#include "protocols/options.h"

#include <optional>

namespace orvalo::protocols {

enum class AddressStyle { socks, vmess };

// False when a host name is longer than 255 bytes or empty.
bool encode_address(const Target& target, AddressStyle style, crypto::Bytes& out);

struct DecodedAddress {
  Target target;
  std::size_t size = 0;  // bytes the address took
};
// Reads a SOCKS5-form address; nullopt when it is incomplete or malformed.
std::optional<DecodedAddress> decode_socks_address(crypto::ByteView data);

}  // namespace orvalo::protocols
