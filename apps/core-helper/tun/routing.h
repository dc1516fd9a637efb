// The policy-routing names a TUN session uses, shared by the session (which
// adds them) and the service (which removes what a dead session left).
// Plain constants and one blocking function (a few `ip` commands).
#pragma once

#include <cstdint>

namespace orvalo::helper::tun {

// The firewall mark of the helper's own outbound sockets, and the number of
// the routing table whose default route is the TUN device.
inline constexpr std::uint32_t kSocketMark = 0x4f52;
inline constexpr std::uint32_t kRoutingTable = 0x4f52;

// Rule priorities: own marked traffic and excluded destinations first, then
// everything else into the TUN table. All before the main table's 32766.
inline constexpr int kRuleOwn = 9000;
inline constexpr int kRuleExclude = 9001;
inline constexpr int kRuleCapture = 9002;

// The firewall mark the helper's own outbound sockets must carry while a
// TUN session runs (kSocketMark), else 0. Outbound code sets it with
// setsockopt(SOL_SOCKET, SO_MARK) before connecting when it is not 0, so its
// traffic keeps the normal route instead of looping into the device. Any
// thread.
std::uint32_t socket_mark();
void set_socket_mark(std::uint32_t mark);

// The fake-IP range of the running TUN session (host order), so the
// helper's own lookups can tell an answer of the session's DNS from a real
// one; a mask of 0 when no session runs. Any thread.
void set_fake_range(std::uint32_t network, std::uint32_t mask);
bool is_fake_address(std::uint32_t address);

// Deletes the rules at the three priorities and the table's routes, if any
// are left, for IPv4 and IPv6. Blocks for a few `ip` runs.
void remove_stale_routing();
// The IPv6 half of that alone.
void remove_ipv6_routing();

}  // namespace orvalo::helper::tun
