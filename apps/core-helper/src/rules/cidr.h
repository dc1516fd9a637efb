// An IP network ("10.0.0.0/8", "fd00::/8") and its membership test.
// IPv4-mapped IPv6 addresses count as the IPv4 address they carry. Value
// type; any thread.
#pragma once

#include <asio/ip/address.hpp>

#include <optional>
#include <string_view>

namespace orvalo::helper {

asio::ip::address unmapped(const asio::ip::address& address);

struct Cidr {
  asio::ip::address base;
  unsigned prefix = 0;

  static std::optional<Cidr> parse(std::string_view text);
  bool contains(const asio::ip::address& address) const;
};

}  // namespace orvalo::helper
