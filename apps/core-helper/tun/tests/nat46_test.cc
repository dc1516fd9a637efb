// IPv6 packets through the IPv4 path: translation both ways with valid
// checksums, stand-ins that stay stable and are reused when the range is
// full, and the packets that are not carried.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "tun/nat46.h"
#include "tun/packet.h"

namespace orvalo::helper::tun {
namespace {

Ipv6Bytes ip6(const char* text) {
  Ipv6Bytes bytes{};
  inet_pton(AF_INET6, text, bytes.data());
  return bytes;
}

// An IPv6 packet carrying a transport header of `protocol` (TCP: a SYN with
// no options; UDP: 8 bytes) and `payload`, with a valid checksum.
std::vector<std::uint8_t> ipv6_packet(const Ipv6Bytes& from, std::uint16_t from_port, const Ipv6Bytes& to,
                                      std::uint16_t to_port, std::uint8_t protocol, const std::string& payload) {
  const std::size_t header = protocol == kProtoTcp ? 20 : 8;
  const std::size_t length = header + payload.size();
  std::vector<std::uint8_t> packet(40 + header);
  packet[0] = 0x60;
  packet[4] = static_cast<std::uint8_t>(length >> 8);
  packet[5] = static_cast<std::uint8_t>(length);
  packet[6] = protocol;
  packet[7] = 57;
  std::copy(from.begin(), from.end(), packet.begin() + 8);
  std::copy(to.begin(), to.end(), packet.begin() + 24);
  packet[40] = static_cast<std::uint8_t>(from_port >> 8);
  packet[41] = static_cast<std::uint8_t>(from_port);
  packet[42] = static_cast<std::uint8_t>(to_port >> 8);
  packet[43] = static_cast<std::uint8_t>(to_port);
  if (protocol == kProtoTcp) {
    packet[52] = 0x50;  // data offset 5 words
    packet[53] = 0x02;  // SYN
    packet[54] = 0xff;  // window
  } else {
    packet[44] = static_cast<std::uint8_t>(length >> 8);
    packet[45] = static_cast<std::uint8_t>(length);
  }
  packet.insert(packet.end(), payload.begin(), payload.end());
  std::uint32_t pseudo = static_cast<std::uint32_t>(length) + protocol;
  for (std::size_t i = 8; i < 40; i += 2) pseudo += (packet[i] << 8) | packet[i + 1];
  const std::size_t sum_at = 40 + (protocol == kProtoTcp ? 16 : 6);
  const std::uint16_t sum = checksum(std::span(packet).subspan(40), pseudo);
  packet[sum_at] = static_cast<std::uint8_t>(sum >> 8);
  packet[sum_at + 1] = static_cast<std::uint8_t>(sum);
  return packet;
}

// True when the IPv6 packet's transport checksum verifies.
bool ipv6_checksum_valid(const std::vector<std::uint8_t>& packet) {
  const std::size_t length = (packet[4] << 8) | packet[5];
  std::uint32_t pseudo = static_cast<std::uint32_t>(length) + packet[6];
  for (std::size_t i = 8; i < 40; i += 2) pseudo += (packet[i] << 8) | packet[i + 1];
  return checksum(std::span(packet).subspan(40, length), pseudo) == 0;
}

TEST(Nat46Test, TranslatesBothWaysWithValidChecksums) {
  const auto client = ip6("fdfe:ed00::1");
  const auto server = ip6("2001:db8:6::53");
  for (std::uint8_t protocol : {kProtoTcp, kProtoUdp}) {
    Nat46 nat;
    const auto packet = ipv6_packet(client, 40000, server, 443, protocol, "hello");
    ASSERT_TRUE(ipv6_checksum_valid(packet));
    auto v4 = nat.to_ipv4(packet);
    ASSERT_TRUE(v4);
    auto view = parse_ipv4(*v4);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->protocol, protocol);
    EXPECT_TRUE(Nat46::contains(view->source.address));
    EXPECT_TRUE(Nat46::contains(view->destination.address));
    EXPECT_NE(view->source.address, view->destination.address);
    EXPECT_EQ(view->source.port, 40000);
    EXPECT_EQ(view->destination.port, 443);
    EXPECT_EQ((*v4)[8], 57) << "hop limit kept";
    EXPECT_EQ(nat.real(view->destination.address), server);
    EXPECT_EQ(address_of(view->destination.address, &nat).to_string(), "2001:db8:6::53");
    EXPECT_EQ(address_of(0x0a000001, &nat).to_string(), "10.0.0.1");

    // The answer, as the session writes it with the two stand-ins swapped.
    std::vector<std::uint8_t> answer = *v4;
    rewrite(answer, *view, view->destination, view->source);
    auto v6 = nat.to_ipv6(answer);
    ASSERT_TRUE(v6);
    EXPECT_TRUE(ipv6_checksum_valid(*v6));
    EXPECT_EQ(Ipv6Bytes(*reinterpret_cast<const Ipv6Bytes*>(v6->data() + 8)), server);
    EXPECT_EQ(Ipv6Bytes(*reinterpret_cast<const Ipv6Bytes*>(v6->data() + 24)), client);
    EXPECT_EQ(std::string(v6->end() - 5, v6->end()), "hello");

    // The same addresses keep their stand-ins.
    auto again = nat.to_ipv4(packet);
    ASSERT_TRUE(again);
    EXPECT_EQ(parse_ipv4(*again)->destination.address, view->destination.address);
  }
}

TEST(Nat46Test, CarriesOnlyPlainTcpAndUdp) {
  Nat46 nat;
  const auto client = ip6("fdfe:ed00::1");
  const auto server = ip6("2001:db8::1");
  auto icmp = ipv6_packet(client, 1, server, 2, kProtoUdp, "x");
  icmp[6] = 58;
  EXPECT_FALSE(nat.to_ipv4(icmp)) << "ICMPv6";
  auto hop_by_hop = ipv6_packet(client, 1, server, 2, kProtoTcp, "");
  hop_by_hop[6] = 0;
  EXPECT_FALSE(nat.to_ipv4(hop_by_hop)) << "extension header";
  auto cut = ipv6_packet(client, 1, server, 2, kProtoTcp, "abc");
  cut.resize(cut.size() - 1);
  EXPECT_FALSE(nat.to_ipv4(cut)) << "shorter than its payload length";
  auto v4 = std::vector<std::uint8_t>(ipv6_packet(client, 1, server, 2, kProtoUdp, "x"));
  v4[0] = 0x45;
  EXPECT_FALSE(nat.to_ipv4(v4)) << "not IPv6";

  // An IPv4 packet whose stand-ins were never given out is not turned into IPv6.
  auto translated = nat.to_ipv4(ipv6_packet(client, 1, server, 2, kProtoUdp, "x"));
  ASSERT_TRUE(translated);
  auto view = parse_ipv4(*translated);
  rewrite(*translated, *view, Endpoint{Nat46::kNetwork + 999, 1}, view->destination);
  EXPECT_FALSE(nat.to_ipv6(*translated));
}

TEST(Nat46Test, AFullRangeReusesTheOldestStandIn) {
  Nat46 nat;
  const auto client = ip6("fdfe:ed00::1");
  std::uint32_t first_server = 0;
  const std::uint32_t capacity = ~Nat46::kMask - 1;  // stand-ins in the range
  for (std::uint32_t i = 0; i + 1 < capacity; ++i) {  // the client holds one
    Ipv6Bytes server = ip6("2001:db8::");
    server[12] = static_cast<std::uint8_t>(i >> 24);
    server[13] = static_cast<std::uint8_t>(i >> 16);
    server[14] = static_cast<std::uint8_t>(i >> 8);
    server[15] = static_cast<std::uint8_t>(i);
    auto v4 = nat.to_ipv4(ipv6_packet(client, 1, server, 2, kProtoUdp, ""));
    ASSERT_TRUE(v4);
    if (i == 0) first_server = parse_ipv4(*v4)->destination.address;
  }
  // The client took the range's first stand-in, the first server the second;
  // the next new address takes the client's, the oldest.
  auto v4 = nat.to_ipv4(ipv6_packet(ip6("2001:db8:1::1"), 1, ip6("2001:db8::"), 2, kProtoUdp, ""));
  ASSERT_TRUE(v4);
  EXPECT_EQ(parse_ipv4(*v4)->source.address, Nat46::kNetwork + 1);
  EXPECT_EQ(parse_ipv4(*v4)->destination.address, first_server);
  EXPECT_EQ(nat.real(Nat46::kNetwork + 1), ip6("2001:db8:1::1"));
}

}  // namespace
}  // namespace orvalo::helper::tun
