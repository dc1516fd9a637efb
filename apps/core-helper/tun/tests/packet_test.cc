// Packet translation, fake-IP DNS answers and the flow table, on packets
// built here byte by byte.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "tun/fake_ip.h"
#include "tun/packet.h"

namespace orvalo::helper::tun {
namespace {

std::uint32_t ip(const char* text) {
  in_addr address{};
  inet_pton(AF_INET, text, &address);
  return ntohl(address.s_addr);
}

// A UDP/IPv4 packet carrying `payload`, with valid checksums, built here
// independently of the library's own builder.
std::vector<std::uint8_t> handmade_udp_packet(Endpoint from, Endpoint to, const std::vector<std::uint8_t>& payload) {
  const std::size_t total = 28 + payload.size();
  std::vector<std::uint8_t> packet(total);
  packet[0] = 0x45;
  packet[2] = static_cast<std::uint8_t>(total >> 8);
  packet[3] = static_cast<std::uint8_t>(total);
  packet[8] = 64;
  packet[9] = kProtoUdp;
  packet[24] = static_cast<std::uint8_t>((total - 20) >> 8);
  packet[25] = static_cast<std::uint8_t>(total - 20);
  std::copy(payload.begin(), payload.end(), packet.begin() + 28);
  Ipv4View view;
  view.header_length = 20;
  view.protocol = kProtoUdp;
  rewrite(packet, view, from, to);
  return packet;
}

std::vector<std::uint8_t> query(const std::string& name, std::uint16_t type) {
  std::vector<std::uint8_t> message = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto dot = name.find('.', start);
    const auto label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    message.push_back(static_cast<std::uint8_t>(label.size()));
    message.insert(message.end(), label.begin(), label.end());
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  message.push_back(0);
  message.push_back(static_cast<std::uint8_t>(type >> 8));
  message.push_back(static_cast<std::uint8_t>(type));
  message.push_back(0);
  message.push_back(1);
  return message;
}

bool checksums_valid(std::span<const std::uint8_t> packet) {
  auto view = parse_ipv4(packet);
  if (!view || checksum(packet.subspan(0, view->header_length)) != 0) return false;
  const std::size_t total = (packet[2] << 8) | packet[3];
  const std::size_t length = total - view->header_length;
  const std::uint32_t pseudo = (view->source.address >> 16) + (view->source.address & 0xffff) +
                               (view->destination.address >> 16) + (view->destination.address & 0xffff) +
                               view->protocol + static_cast<std::uint32_t>(length);
  return checksum(packet.subspan(view->header_length, length), pseudo) == 0;
}

TEST(FakeIpPoolTest, NamesGetStableAddressesAfterTheRangeAddress) {
  auto pool = FakeIpPool::from_range("198.19.0.1/16");
  ASSERT_TRUE(pool.has_value());
  const auto first = pool->address_for("example.com");
  EXPECT_EQ(first, ip("198.19.0.2"));
  EXPECT_EQ(pool->address_for("other.example"), ip("198.19.0.3"));
  EXPECT_EQ(pool->address_for("example.com"), first);
  EXPECT_EQ(pool->name_for(first), "example.com");
  EXPECT_FALSE(pool->name_for(ip("198.19.9.9")).has_value());
  EXPECT_TRUE(pool->contains(ip("198.19.255.1")));
  EXPECT_FALSE(pool->contains(ip("198.18.0.1")));
  for (const char* bad : {"198.19.0.1", "198.19.0.1/31", "x/16", "198.19.0.1/"}) {
    EXPECT_FALSE(FakeIpPool::from_range(bad).has_value()) << bad;
  }
}

TEST(FakeIpPoolTest, AFullRangeRecyclesTheOldestName) {
  auto pool = FakeIpPool::from_range("10.0.0.1/30");  // room for 10.0.0.2 only
  ASSERT_TRUE(pool.has_value());
  const auto a = pool->address_for("a");
  const auto b = pool->address_for("b");
  EXPECT_EQ(a, b);
  EXPECT_EQ(pool->name_for(a), "b");
}

TEST(DnsAnswerTest, AQueriesGetAFakeAddressOthersAnEmptyAnswer) {
  auto pool = FakeIpPool::from_range("198.19.0.1/16").value();
  const Endpoint client{ip("198.18.0.1"), 40000};
  const Endpoint server{ip("198.18.0.2"), 53};
  auto packet = handmade_udp_packet(client, server, query("Tun-Test.Example", 1));
  auto view = parse_ipv4(packet).value();
  auto reply = answer_dns(packet, view, pool);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(checksums_valid(*reply));
  auto back = parse_ipv4(*reply).value();
  EXPECT_EQ(back.source, server);
  EXPECT_EQ(back.destination, client);
  std::span<const std::uint8_t> dns(reply->data() + 28, reply->size() - 28);
  EXPECT_EQ(dns[0], 0x12);
  EXPECT_EQ(dns[1], 0x34);
  EXPECT_EQ(dns[2] & 0x80, 0x80);
  EXPECT_EQ(dns[7], 1) << "one answer";
  const std::size_t end = dns.size();
  const std::uint32_t address = (std::uint32_t{dns[end - 4]} << 24) | (dns[end - 3] << 16) |
                                (dns[end - 2] << 8) | dns[end - 1];
  EXPECT_EQ(pool.name_for(address), "tun-test.example");

  packet = handmade_udp_packet(client, server, query("tun-test.example", 28));  // AAAA
  reply = answer_dns(packet, parse_ipv4(packet).value(), pool);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)[28 + 7], 0) << "no answers";
  EXPECT_TRUE(checksums_valid(*reply));

  auto response = query("a.example", 1);
  response[2] |= 0x80;
  packet = handmade_udp_packet(client, server, response);
  EXPECT_FALSE(answer_dns(packet, parse_ipv4(packet).value(), pool).has_value()) << "a response";
  std::vector<std::uint8_t> cut = query("a.example", 1);
  cut.resize(cut.size() - 3);
  packet = handmade_udp_packet(client, server, cut);
  EXPECT_FALSE(answer_dns(packet, parse_ipv4(packet).value(), pool).has_value()) << "cut question";
}

TEST(UdpPacketTest, BuildsWhatTheDeviceCarriesAndReadsOnlyTheDeclaredPayload) {
  const Endpoint from{ip("198.51.100.53"), 7007};
  const Endpoint to{ip("10.0.0.2"), 40000};
  const std::vector<std::uint8_t> payload = {'e', 'c', 'h', 'o', 0, 0xff, 7};
  auto built = udp_packet(from, to, payload);
  EXPECT_EQ(built, handmade_udp_packet(from, to, payload));
  EXPECT_TRUE(checksums_valid(built));
  auto view = parse_ipv4(built);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->source, from);
  EXPECT_EQ(view->destination, to);
  auto read = udp_payload(built, *view);
  EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.end()), payload);

  // A UDP length past the packet's end, or shorter than the UDP header,
  // yields nothing rather than bytes beyond the datagram.
  for (std::uint16_t length : {std::uint16_t(8 + payload.size() + 1), std::uint16_t(7)}) {
    auto damaged = built;
    damaged[24] = static_cast<std::uint8_t>(length >> 8);
    damaged[25] = static_cast<std::uint8_t>(length);
    EXPECT_TRUE(udp_payload(damaged, *view).empty()) << length;
  }
  // Padding after a shorter declared length is not payload.
  auto padded = built;
  padded[25] = static_cast<std::uint8_t>(padded[25] - 3);
  EXPECT_EQ(udp_payload(padded, *view).size(), payload.size() - 3);
}

TEST(FlowTableTest, OnlyASynOpensAFlowAndReleasedPortsRest) {
  FlowTable table;
  const FlowKey key{{ip("198.18.0.1"), 40000}, {ip("93.184.216.34"), 443}};
  EXPECT_FALSE(table.inbound(key, false).has_value());
  const auto port = table.inbound(key, true);
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(table.inbound(key, false), port);
  EXPECT_EQ(table.flow(*port), key);
  const FlowKey other{{ip("198.18.0.1"), 40000}, {ip("93.184.216.35"), 443}};
  EXPECT_NE(table.inbound(other, true), port) << "same client port, other destination";
  table.release(*port);
  EXPECT_FALSE(table.inbound(key, false).has_value());
  EXPECT_NE(table.inbound(key, true), port) << "a released port rests before reuse";
}

TEST(RewriteTest, TranslatedTcpKeepsValidChecksums) {
  std::vector<std::uint8_t> packet(40);
  packet[0] = 0x45;
  packet[3] = 40;
  packet[8] = 64;
  packet[9] = kProtoTcp;
  packet[32] = 0x50;  // data offset
  packet[33] = 0x02;  // SYN
  Ipv4View view = parse_ipv4(packet).value();
  rewrite(packet, view, {ip("198.18.0.1"), 40000}, {ip("1.2.3.4"), 80});
  EXPECT_TRUE(checksums_valid(packet));
  view = parse_ipv4(packet).value();
  EXPECT_EQ(view.tcp_flags, 0x02);
  rewrite(packet, view, {kClientAddress, 10000}, {kStackAddress, kStackPort});
  EXPECT_TRUE(checksums_valid(packet));
  EXPECT_EQ(parse_ipv4(packet)->destination, (Endpoint{kStackAddress, kStackPort}));
  packet[6] = 0x20;  // more fragments
  EXPECT_FALSE(parse_ipv4(packet).has_value());
}

}  // namespace
}  // namespace orvalo::helper::tun
