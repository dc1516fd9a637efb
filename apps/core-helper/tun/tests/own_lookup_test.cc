// The helper's own name lookups during a TUN session: which servers count as
// the system's, and which answers come from the session's fake range.
#include <gtest/gtest.h>

#include "outbound/dns_client.h"
#include "tun/routing.h"

namespace {

using namespace orvalo::helper;

TEST(ResolvConfTest, TakesEveryNameserverLineInOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> servers;
  };
  const Case cases[] = {
      {"nameserver 198.51.100.53\n", {"198.51.100.53"}},
      {"# comment\nsearch example\n  nameserver\t10.0.0.1 # primary\nnameserver 2001:db8::53\n",
       {"10.0.0.1", "2001:db8::53"}},
      {"nameserver 1.1.1.1\r\noptions timeout:2\nnameserver 9.9.9.9", {"1.1.1.1", "9.9.9.9"}},
      {"nameservers 1.1.1.1\nnameserver\nnameserver not-an-address\n;nameserver 8.8.8.8\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& server : resolv_conf_nameservers(c.text)) {
      EXPECT_EQ(server.port(), 53);
      got.push_back(server.address().to_string());
    }
    EXPECT_EQ(got, c.servers) << c.text;
  }
}

TEST(FakeRangeTest, OnlyTheRunningSessionsRangeIsFake) {
  const std::uint32_t inside = 0xc6130102;   // 198.19.1.2
  const std::uint32_t outside = 0xc6140102;  // 198.20.1.2
  EXPECT_FALSE(tun::is_fake_address(inside)) << "no session, nothing is fake";
  tun::set_fake_range(0xc6130000, 0xffff0000);
  EXPECT_TRUE(tun::is_fake_address(inside));
  EXPECT_FALSE(tun::is_fake_address(outside));
  tun::set_fake_range(0, 0);
  EXPECT_FALSE(tun::is_fake_address(inside));
}

}  // namespace
