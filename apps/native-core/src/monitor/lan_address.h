// The computer's own LAN address, shown when the user lets other devices on
// the local network use the proxy.
//
// The first IPv4 address of an interface that is up and is a wired, wireless
// or bridge interface by name (Linux names them en*, eth*, wl*; bridges
// bridge*), that is not unspecified, loopback or link-local.
//
// Blocking but fast: one query of the interface list, no network traffic.
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalo::monitor {

struct InterfaceAddress {
  std::string name;
  bool up = false;
  std::optional<std::uint32_t> ipv4;  // host byte order; nullopt for other families
};

// The choice among `interfaces`, walked in order; dotted-quad text or none.
std::optional<std::string> pick_lan_address(const std::vector<InterfaceAddress>& interfaces);

// The choice among this machine's interfaces (none when they cannot be listed).
std::optional<std::string> lan_address();

}  // namespace orvalo::monitor
