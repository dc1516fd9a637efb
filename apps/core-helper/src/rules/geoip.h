// Country lookup for GEOIP rules, from Debian's GeoIP country databases
// (/usr/share/GeoIP/GeoIP.dat and GeoIPv6.dat, or ORVALO_GEOIP_DIR). Opened on
// first use and kept in memory for the life of the process. The pseudo-code
// "LAN" matches private, loopback and link-local addresses without a lookup.
// Threads: the io_context thread (and --validate's main thread).
#pragma once

#include <asio/ip/address.hpp>

#include <string>
#include <string_view>

namespace orvalo::helper {

// Whether the country databases can be opened (validation refuses GEOIP
// rules otherwise).
bool geoip_available();

// Upper-case ISO country code of `address`, or "" when unknown.
std::string geoip_country(const asio::ip::address& address);

bool is_lan_address(const asio::ip::address& address);

bool geoip_matches(std::string_view code, const asio::ip::address& address);

}  // namespace orvalo::helper
