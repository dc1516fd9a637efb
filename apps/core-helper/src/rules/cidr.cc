/*
 * Parses address blocks in slash notation and tests whether an address falls inside one.
 * Candidates go through unmapped first, so an IPv4 address arriving in mapped IPv6 form is
 * compared as IPv4. Parsing keeps the base as written, and the comparison ignores its host bits.
 */
#include "rules/cidr.h"

#include <charconv>
#include <string>

namespace orvalo::helper {

asio::ip::address unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::optional<Cidr> Cidr::parse(std::string_view text) {
  auto slash = text.find('/');
  std::string address_text(text.substr(0, slash));
  std::error_code error;
  auto address = asio::ip::make_address(address_text, error);
  if (error) {
    return std::nullopt;
  }
  unsigned max_prefix = address.is_v4() ? 32 : 128;
  unsigned prefix = max_prefix;
  if (slash != std::string_view::npos) {
    auto digits = text.substr(slash + 1);
    auto [end, parse_error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (parse_error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        prefix > max_prefix) {
      return std::nullopt;
    }
  }
  return Cidr{address, prefix};
}

bool Cidr::contains(const asio::ip::address& candidate) const {
  auto address = unmapped(candidate);
  if (address.is_v4() != base.is_v4()) {
    return false;
  }
  // Whole bytes first, then leftover bits: a /12 compares one byte, then the top 4 bits of the
  // second under mask 0xf0.
  auto compare = [this](const unsigned char* a, const unsigned char* b) {
    unsigned full = prefix / 8;
    for (unsigned i = 0; i < full; ++i) {
      if (a[i] != b[i]) {
        return false;
      }
    }
    unsigned rest = prefix % 8;
    // Must precede the masked step: at /32 or /128, a[full] would lie past the last byte.
    if (rest == 0) {
      return true;
    }
    unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a[full] & mask) == (b[full] & mask);
  };
  if (address.is_v4()) {
    auto a = address.to_v4().to_bytes();
    auto b = base.to_v4().to_bytes();
    return compare(a.data(), b.data());
  }
  auto a = address.to_v6().to_bytes();
  auto b = base.to_v6().to_bytes();
  return compare(a.data(), b.data());
}

}  // namespace orvalo::helper
