#include "tun/packet.h"

#include <algorithm>
#include <cctype>

namespace orvalo::helper::tun {
namespace {

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}
std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}
void write16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}
void write32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A released port stays unused this long, so late segments of the old flow
// cannot land in a new one (longer than lwIP's TIME_WAIT).
constexpr std::chrono::seconds kPortQuiet{120};
constexpr std::uint16_t kFirstPort = 10000;

}  // namespace

std::uint16_t checksum(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += read16(bytes, i);
  if (i < bytes.size()) sum += std::uint32_t{bytes[i]} << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::optional<Ipv4View> parse_ipv4(std::span<const std::uint8_t> packet) {
  if (packet.size() < 20 || (packet[0] >> 4) != 4) return std::nullopt;
  Ipv4View view;
  view.header_length = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
  const std::size_t total = read16(packet, 2);
  if (view.header_length < 20 || total < view.header_length || total > packet.size()) return std::nullopt;
  // Fragments are not reassembled here: the stack below sees whole packets only.
  if ((read16(packet, 6) & 0x3fff) != 0) return std::nullopt;
  view.protocol = packet[9];
  view.source.address = read32(packet, 12);
  view.destination.address = read32(packet, 16);
  const std::size_t l4 = view.header_length;
  if (view.protocol == kProtoTcp) {
    if (total < l4 + 20) return std::nullopt;
    view.tcp_flags = packet[l4 + 13];
  } else if (view.protocol == kProtoUdp) {
    if (total < l4 + 8) return std::nullopt;
  } else {
    return std::nullopt;
  }
  view.source.port = read16(packet, l4);
  view.destination.port = read16(packet, l4 + 2);
  return view;
}

void rewrite(std::span<std::uint8_t> packet, const Ipv4View& view, Endpoint source, Endpoint destination) {
  const std::size_t total = read16(packet, 2);
  write32(packet, 12, source.address);
  write32(packet, 16, destination.address);
  write16(packet, 10, 0);
  write16(packet, 10, checksum(packet.subspan(0, view.header_length)));
  const std::size_t l4 = view.header_length;
  write16(packet, l4, source.port);
  write16(packet, l4 + 2, destination.port);
  const std::size_t sum_at = view.protocol == kProtoTcp ? l4 + 16 : l4 + 6;
  write16(packet, sum_at, 0);
  const std::size_t length = total - l4;
  std::uint32_t pseudo = (source.address >> 16) + (source.address & 0xffff) +
                         (destination.address >> 16) + (destination.address & 0xffff) +
                         view.protocol + static_cast<std::uint32_t>(length);
  std::uint16_t sum = checksum(packet.subspan(l4, length), pseudo);
  if (view.protocol == kProtoUdp && sum == 0) sum = 0xffff;
  write16(packet, sum_at, sum);
}

std::optional<std::uint16_t> FlowTable::inbound(const FlowKey& key, bool syn) {
  std::lock_guard lock(mutex_);
  if (auto found = by_key_.find(key); found != by_key_.end()) return found->second;
  if (!syn) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  for (std::uint32_t tries = 0; tries < 65536 - kFirstPort; ++tries) {
    const std::uint16_t port = next_;
    next_ = next_ == 65535 ? kFirstPort : static_cast<std::uint16_t>(next_ + 1);
    auto used = by_port_.find(port);
    if (used != by_port_.end()) {
      if (used->second.live || now - used->second.released < kPortQuiet) continue;
      by_key_.erase(used->second.key);
      by_port_.erase(used);
    }
    by_key_[key] = port;
    by_port_[port] = Entry{key, true, {}};
    return port;
  }
  return std::nullopt;
}

std::optional<FlowKey> FlowTable::flow(std::uint16_t port) const {
  std::lock_guard lock(mutex_);
  if (auto found = by_port_.find(port); found != by_port_.end()) return found->second.key;
  return std::nullopt;
}

void FlowTable::release(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  if (auto found = by_port_.find(port); found != by_port_.end()) {
    found->second.live = false;
    found->second.released = std::chrono::steady_clock::now();
    // A new connection from the same client port must get a fresh flow.
    by_key_.erase(found->second.key);
  }
}

std::size_t FlowTable::size() const {
  std::lock_guard lock(mutex_);
  return by_port_.size();
}

std::optional<DnsQuestion> parse_question(std::span<const std::uint8_t> message) {
  if (message.size() < 12) return std::nullopt;
  const bool response = (message[2] & 0x80) != 0;
  const std::uint8_t opcode = (message[2] >> 3) & 0x0f;
  if (response || opcode != 0 || read16(message, 4) != 1) return std::nullopt;
  DnsQuestion question;
  std::size_t at = 12;
  for (;;) {
    if (at >= message.size()) return std::nullopt;
    const std::uint8_t length = message[at++];
    if (length == 0) break;
    if (length > 63 || at + length > message.size()) return std::nullopt;  // no compression in a question
    if (!question.name.empty()) question.name.push_back('.');
    for (std::size_t i = 0; i < length; ++i) {
      question.name.push_back(static_cast<char>(std::tolower(message[at + i])));
    }
    at += length;
    if (question.name.size() > 253) return std::nullopt;
  }
  if (at + 4 > message.size() || question.name.empty()) return std::nullopt;
  question.type = read16(message, at);
  if (read16(message, at + 2) != 1) return std::nullopt;  // class IN only
  question.end = at + 4;
  return question;
}

std::optional<std::vector<std::uint8_t>> answer_dns_records(std::span<const std::uint8_t> message,
                                                            const DnsRecords& records, std::uint32_t ttl) {
  auto question = parse_question(message);
  if (!question) return std::nullopt;
  constexpr std::uint16_t kTypeA = 1;
  constexpr std::uint16_t kTypeAaaa = 28;
  std::vector<std::uint8_t> reply(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(question->end));
  std::uint16_t count = 0;
  auto add = [&](std::uint16_t type, const std::uint8_t* data, std::uint8_t size) {
    const std::uint8_t head[12] = {0xc0, 0x0c, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                                   0, 1,  // name pointer, type, class IN
                                   static_cast<std::uint8_t>(ttl >> 24), static_cast<std::uint8_t>(ttl >> 16),
                                   static_cast<std::uint8_t>(ttl >> 8), static_cast<std::uint8_t>(ttl), 0, size};
    reply.insert(reply.end(), std::begin(head), std::end(head));
    reply.insert(reply.end(), data, data + size);
    ++count;
  };
  if (question->type == kTypeA) {
    for (std::uint32_t address : records.ipv4) {
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                                     static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
      add(kTypeA, bytes, 4);
    }
  } else if (question->type == kTypeAaaa) {
    for (const auto& address : records.ipv6) add(kTypeAaaa, address.data(), 16);
  }
  std::span<std::uint8_t> dns(reply);
  dns[2] = static_cast<std::uint8_t>(0x80 | (message[2] & 0x01));  // a response; RD copied
  dns[3] = records.found ? 0x80 : 0x83;                             // RA; NOERROR or NXDOMAIN
  write16(dns, 6, count);
  write16(dns, 8, 0);
  write16(dns, 10, 0);
  return reply;
}

std::optional<std::vector<std::uint8_t>> answer_dns_message(std::span<const std::uint8_t> message,
                                                            FakeIpPool& pool) {
  auto question = parse_question(message);
  if (!question) return std::nullopt;
  DnsRecords records;
  if (question->type == 1) records.ipv4.push_back(pool.address_for(question->name));
  constexpr std::uint32_t kTtl = 1;  // fake answers must not outlive the session in caches
  return answer_dns_records(message, records, kTtl);
}

std::vector<std::uint8_t> udp_packet(Endpoint from, Endpoint to, std::span<const std::uint8_t> payload) {
  constexpr std::size_t kHeaders = 28;  // IPv4 without options, then UDP
  std::vector<std::uint8_t> packet(kHeaders + payload.size());
  std::copy(payload.begin(), payload.end(), packet.begin() + kHeaders);
  std::span<std::uint8_t> out(packet);
  out[0] = 0x45;
  write16(out, 2, static_cast<std::uint16_t>(packet.size()));
  out[8] = 64;
  out[9] = kProtoUdp;
  write16(out, 24, static_cast<std::uint16_t>(packet.size() - 20));
  Ipv4View view;
  view.header_length = 20;
  view.protocol = kProtoUdp;
  rewrite(out, view, from, to);
  return packet;
}

std::span<const std::uint8_t> udp_payload(std::span<const std::uint8_t> packet, const Ipv4View& view) {
  const std::size_t l4 = view.header_length;
  const std::size_t total = read16(packet, 2);
  const std::size_t length = read16(packet, l4 + 4);
  if (length < 8 || l4 + length > total) return {};
  return packet.subspan(l4 + 8, length - 8);
}

std::optional<std::vector<std::uint8_t>> answer_dns(std::span<const std::uint8_t> packet,
                                                    const Ipv4View& view, FakeIpPool& pool) {
  auto message = answer_dns_message(udp_payload(packet, view), pool);
  if (!message) return std::nullopt;
  // From the server the client asked, back to the client.
  return udp_packet(view.destination, view.source, *message);
}

}  // namespace orvalo::helper::tun
