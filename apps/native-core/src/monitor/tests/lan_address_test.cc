#include "monitor/lan_address.h"

#include <gtest/gtest.h>

namespace orvalo::monitor {
namespace {

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(LanAddress, PicksTheFirstUsableWiredWirelessOrBridgeAddress) {
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> interfaces;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"down, link-local, then a bridge",
       {{"en0", false, ip(192, 168, 1, 5)},
        {"en1", true, ip(169, 254, 3, 4)},
        {"bridge100", true, ip(192, 168, 2, 1)}},
       "192.168.2.1"},
      {"loopback only", {{"lo", true, ip(127, 0, 0, 1)}}, std::nullopt},
      {"linux names", {{"eth0", true, ip(10, 0, 0, 2)}}, "10.0.0.2"},
      {"wireless", {{"wlp2s0", true, ip(10, 1, 0, 3)}}, "10.1.0.3"},
      {"other 169 addresses count", {{"enp3s0", true, ip(169, 1, 2, 3)}}, "169.1.2.3"},
      {"not a lan interface", {{"docker0", true, ip(172, 17, 0, 1)}, {"tun0", true, ip(10, 8, 0, 1)}},
       std::nullopt},
      {"unspecified and non-ipv4 skipped",
       {{"en0", true, ip(0, 0, 0, 0)}, {"en0", true, std::nullopt}, {"en0", true, ip(192, 168, 0, 9)}},
       "192.168.0.9"},
      {"loopback range on a lan name", {{"eth1", true, ip(127, 8, 8, 8)}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick_lan_address(c.interfaces), c.expected);
  }
}

TEST(LanAddress, ListsThisMachinesInterfacesWithoutFailing) {
  const auto address = lan_address();
  if (address) {
    EXPECT_FALSE(address->starts_with("127."));
  }
}

}  // namespace
}  // namespace orvalo::monitor
