// IPv4 packets as the TUN device hands them over: header access, checksums,
// the address translation that lets lwIP accept connections to any
// destination, and the fake-IP DNS answer.
//
// lwIP only accepts segments addressed to its own interface address. Each
// captured TCP flow (client address and port, destination address and port)
// is therefore given a port of its own on an internal "client" address, and
// its segments are rewritten to travel between that port and the stack's
// single listening port; the stack's answers are rewritten back before they
// reach the device. The two internal addresses never leave this process.
//
// Thread-safe: FlowTable locks itself (the packet reader and lwIP's thread
// both use it); the free functions hold no state.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tun/fake_ip.h"

namespace orvalo::helper::tun {

inline constexpr std::uint8_t kProtoTcp = 6;
inline constexpr std::uint8_t kProtoUdp = 17;

// Internal addresses (host order) and the stack's listening port.
inline constexpr std::uint32_t kStackAddress = 0x0afe0001;   // 10.254.0.1
inline constexpr std::uint32_t kClientAddress = 0x0afe0002;  // 10.254.0.2
inline constexpr std::uint16_t kStackPort = 7000;

struct Endpoint {
  std::uint32_t address = 0;  // host order
  std::uint16_t port = 0;
  auto operator<=>(const Endpoint&) const = default;
};

struct FlowKey {
  Endpoint client;
  Endpoint destination;
  auto operator<=>(const FlowKey&) const = default;
};

// A parsed IPv4 packet carrying TCP or UDP (no fragments).
struct Ipv4View {
  std::size_t header_length = 0;
  std::uint8_t protocol = 0;
  Endpoint source;
  Endpoint destination;
  std::uint8_t tcp_flags = 0;  // TCP only
};

std::optional<Ipv4View> parse_ipv4(std::span<const std::uint8_t> packet);

// Writes new addresses and ports into the packet and recomputes the IPv4 and
// TCP/UDP checksums.
void rewrite(std::span<std::uint8_t> packet, const Ipv4View& view, Endpoint source, Endpoint destination);

// One's-complement checksum over `bytes` starting from `sum`.
std::uint16_t checksum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);

class FlowTable {
 public:
  // The internal port of the flow; a new one for a SYN, nullopt for a
  // segment of an unknown flow or when every port is taken.
  std::optional<std::uint16_t> inbound(const FlowKey& key, bool syn);
  // The flow behind an internal port.
  std::optional<FlowKey> flow(std::uint16_t port) const;
  // The flow ended; its port may be reused after a quiet period.
  void release(std::uint16_t port);
  std::size_t size() const;

 private:
  struct Entry {
    FlowKey key;
    bool live = true;
    std::chrono::steady_clock::time_point released;
  };
  mutable std::mutex mutex_;
  std::map<FlowKey, std::uint16_t> by_key_;
  std::map<std::uint16_t, Entry> by_port_;
  std::uint16_t next_ = 10000;
};

// A whole IPv4 packet carrying `payload` in one UDP datagram from `from` to
// `to`, with both checksums. The payload must fit one packet (64 KiB less
// the headers).
std::vector<std::uint8_t> udp_packet(Endpoint from, Endpoint to, std::span<const std::uint8_t> payload);

// The payload of a parsed UDP packet, as its own length field gives it;
// empty when that field does not fit the packet.
std::span<const std::uint8_t> udp_payload(std::span<const std::uint8_t> packet, const Ipv4View& view);

// The answer to one captured DNS query over UDP, as a whole IPv4 packet from
// the queried server back to the client: A queries get a fake address,
// other types an empty answer. nullopt for anything that is not a query.
std::optional<std::vector<std::uint8_t>> answer_dns(std::span<const std::uint8_t> packet,
                                                    const Ipv4View& view, FakeIpPool& pool);

// The answer message to one DNS query message (the same answers as above);
// nullopt for anything that is not a query. Used for DNS over TCP.
std::optional<std::vector<std::uint8_t>> answer_dns_message(std::span<const std::uint8_t> message,
                                                            FakeIpPool& pool);

// Real answers to one DNS query message: the A records for an A question,
// the AAAA records for an AAAA question, nothing for other types; "no such
// name" when `found` is false. nullopt for anything that is not a query.
using Ipv6Bytes = std::array<std::uint8_t, 16>;
struct DnsRecords {
  bool found = true;
  std::vector<std::uint32_t> ipv4;  // host order
  std::vector<Ipv6Bytes> ipv6;
};
std::optional<std::vector<std::uint8_t>> answer_dns_records(std::span<const std::uint8_t> message,
                                                            const DnsRecords& records, std::uint32_t ttl);

// The name of a DNS query message (lower-case, dotted), and its type.
struct DnsQuestion {
  std::string name;
  std::uint16_t type = 0;
  std::size_t end = 0;  // offset just past the question
};
std::optional<DnsQuestion> parse_question(std::span<const std::uint8_t> message);

}  // namespace orvalo::helper::tun
