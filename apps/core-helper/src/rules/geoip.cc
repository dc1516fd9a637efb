/*
 * Maps an address to a country code and decides whether a GEOIP rule's code matches it.
 * geoip_matches sends LAN and PRIVATE to a fixed list of networks and compares other codes with
 * the lookup result. The database handles sit in one static object, opened by the first call that
 * needs them.
 */
#include "rules/geoip.h"

#include "rules/cidr.h"

#include <GeoIP.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace orvalo::helper {
namespace {

std::string database_dir() {
  const char* dir = std::getenv("ORVALO_GEOIP_DIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/usr/share/GeoIP");
}

struct Databases {
  GeoIP* v4 = nullptr;
  GeoIP* v6 = nullptr;
  // A failed open leaves a null handle, which callers test before use.
  Databases() {
    std::string dir = database_dir();
    v4 = GeoIP_open((dir + "/GeoIP.dat").c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
    v6 = GeoIP_open((dir + "/GeoIPv6.dat").c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  }
  ~Databases() {
    if (v4 != nullptr) GeoIP_delete(v4);
    if (v6 != nullptr) GeoIP_delete(v6);
  }
};

Databases& databases() {
  static Databases instance;
  return instance;
}

}  // namespace

// The IPv4 handle alone decides; a missing IPv6 file just leaves IPv6 lookups empty.
bool geoip_available() { return databases().v4 != nullptr; }

std::string geoip_country(const asio::ip::address& candidate) {
  auto address = unmapped(candidate);
  const char* code = nullptr;
  if (address.is_v4() && databases().v4 != nullptr) {
    code = GeoIP_country_code_by_ipnum(databases().v4, address.to_v4().to_uint());
  } else if (address.is_v6() && databases().v6 != nullptr) {
    auto bytes = address.to_v6().to_bytes();
    geoipv6_t raw;
    // Both sides hold the 16 bytes in network order, so a plain copy is enough.
    std::memcpy(&raw, bytes.data(), sizeof(raw));
    code = GeoIP_country_code_by_ipnum_v6(databases().v6, raw);
  }
  return code == nullptr ? std::string() : std::string(code);
}

bool is_lan_address(const asio::ip::address& candidate) {
  // Parsed once, on the first call. The dereferences rely on each literal being valid, so a typo
  // here would be undefined behavior, not an error.
  static const std::array<Cidr, 9> kLan = {
      *Cidr::parse("10.0.0.0/8"),     *Cidr::parse("172.16.0.0/12"), *Cidr::parse("192.168.0.0/16"),
      *Cidr::parse("127.0.0.0/8"),    *Cidr::parse("169.254.0.0/16"), *Cidr::parse("100.64.0.0/10"),
      *Cidr::parse("fc00::/7"),       *Cidr::parse("fe80::/10"),      *Cidr::parse("::1/128")};
  return std::any_of(kLan.begin(), kLan.end(),
                     [&](const Cidr& cidr) { return cidr.contains(candidate); });
}

bool geoip_matches(std::string_view code, const asio::ip::address& address) {
  std::string upper(code);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == "LAN" || upper == "PRIVATE") {
    return is_lan_address(address);
  }
  // An unknown country gives "", which cannot equal a non-empty code.
  return geoip_country(address) == upper;
}

}  // namespace orvalo::helper
