/*
 * Lists the machine's interfaces through getifaddrs, copies them into plain records and picks the
 * first usable IPv4 address. The choice is separate from the system query, so it can run on any
 * given list.
 */
#include "monitor/lan_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <string_view>

namespace orvalo::monitor {
namespace {

// Matches prefixes only: enp3s0 and wlan0 pass, while lo, tun0 and docker0 do not.
bool lan_interface_name(std::string_view name) {
  for (std::string_view prefix : {"en", "eth", "wl", "bridge"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> pick_lan_address(const std::vector<InterfaceAddress>& interfaces) {
  for (const InterfaceAddress& entry : interfaces) {
    if (!entry.ipv4 || !entry.up || !lan_interface_name(entry.name)) continue;
    const std::uint32_t address = *entry.ipv4;
    if (address == 0) continue;                          // 0.0.0.0
    if ((address >> 24) == 127) continue;                // 127.0.0.0/8
    // Compares the top 16 bits: 169 * 256 + 254 = 43518.
    if ((address >> 16) == ((169u << 8) | 254u)) continue;  // 169.254.0.0/16
    // Highest byte first: 0xC0A80001 becomes 192.168.0.1.
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
  }
  return std::nullopt;
}

std::optional<std::string> lan_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> interfaces;
  // An interface has one entry per address, so a name can repeat.
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    InterfaceAddress item;
    item.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    item.up = (entry->ifa_flags & IFF_UP) != 0;
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      // The shifts in pick_lan_address need host byte order.
      item.ipv4 = ntohl(in->sin_addr.s_addr);
    }
    interfaces.push_back(std::move(item));
  }
  ::freeifaddrs(list);
  return pick_lan_address(interfaces);
}

}  // namespace orvalo::monitor
