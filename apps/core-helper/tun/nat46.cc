#include "tun/nat46.h"

#include <algorithm>

#include "tun/packet.h"

namespace orvalo::helper::tun {
namespace {

constexpr std::size_t kIpv6Header = 40;
constexpr std::size_t kIpv4Header = 20;
// The last usable stand-in: the range's broadcast-like top address stays out.
constexpr std::uint32_t kLast = Nat46::kNetwork | ~Nat46::kMask;

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}
void write16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

std::size_t checksum_offset(std::uint8_t protocol) { return protocol == kProtoTcp ? 16 : 6; }

}  // namespace

std::uint32_t Nat46::stand_in_for(const Ipv6Bytes& address) {
  if (auto found = by_address_.find(address); found != by_address_.end()) return found->second;
  std::uint32_t stand_in = 0;
  if (next_ < kLast) {
    stand_in = next_++;
  } else {
    // Full: the oldest address gives up its stand-in.
    stand_in = order_.front();
    order_.pop_front();
    by_address_.erase(by_stand_in_[stand_in]);
  }
  by_address_[address] = stand_in;
  by_stand_in_[stand_in] = address;
  order_.push_back(stand_in);
  return stand_in;
}

std::optional<std::vector<std::uint8_t>> Nat46::to_ipv4(std::span<const std::uint8_t> packet) {
  if (packet.size() < kIpv6Header || (packet[0] >> 4) != 6) return std::nullopt;
  const std::size_t payload = read16(packet, 4);
  const std::uint8_t protocol = packet[6];
  if (protocol != kProtoTcp && protocol != kProtoUdp) return std::nullopt;  // extension headers too
  if (kIpv6Header + payload > packet.size() || payload < (protocol == kProtoTcp ? 20u : 8u)) return std::nullopt;
  if (kIpv4Header + payload > 0xffff) return std::nullopt;
  Ipv6Bytes source{};
  Ipv6Bytes destination{};
  std::copy_n(packet.begin() + 8, 16, source.begin());
  std::copy_n(packet.begin() + 24, 16, destination.begin());
  Endpoint from;
  Endpoint to;
  {
    std::lock_guard lock(mutex_);
    from.address = stand_in_for(source);
    to.address = stand_in_for(destination);
  }
  std::vector<std::uint8_t> out(kIpv4Header);
  out.insert(out.end(), packet.begin() + kIpv6Header, packet.begin() + static_cast<std::ptrdiff_t>(kIpv6Header + payload));
  std::span<std::uint8_t> bytes(out);
  bytes[0] = 0x45;
  write16(bytes, 2, static_cast<std::uint16_t>(out.size()));
  bytes[8] = packet[7];  // hop limit becomes time to live
  bytes[9] = protocol;
  from.port = read16(bytes, kIpv4Header);
  to.port = read16(bytes, kIpv4Header + 2);
  Ipv4View view;
  view.header_length = kIpv4Header;
  view.protocol = protocol;
  rewrite(bytes, view, from, to);  // the checksums, now over the IPv4 pseudo header
  return out;
}

std::optional<std::vector<std::uint8_t>> Nat46::to_ipv6(std::span<const std::uint8_t> packet) const {
  auto view = parse_ipv4(packet);
  if (!view || !contains(view->source.address) || !contains(view->destination.address)) return std::nullopt;
  Ipv6Bytes source{};
  Ipv6Bytes destination{};
  {
    std::lock_guard lock(mutex_);
    auto from = by_stand_in_.find(view->source.address);
    auto to = by_stand_in_.find(view->destination.address);
    if (from == by_stand_in_.end() || to == by_stand_in_.end()) return std::nullopt;
    source = from->second;
    destination = to->second;
  }
  const std::size_t total = read16(packet, 2);
  const std::size_t length = total - view->header_length;
  std::vector<std::uint8_t> out(kIpv6Header);
  out.insert(out.end(), packet.begin() + static_cast<std::ptrdiff_t>(view->header_length),
             packet.begin() + static_cast<std::ptrdiff_t>(total));
  std::span<std::uint8_t> bytes(out);
  bytes[0] = 0x60;
  write16(bytes, 4, static_cast<std::uint16_t>(length));
  bytes[6] = view->protocol;
  bytes[7] = 64;
  std::copy(source.begin(), source.end(), bytes.begin() + 8);
  std::copy(destination.begin(), destination.end(), bytes.begin() + 24);
  // The transport checksum over the IPv6 pseudo header: both addresses,
  // the length and the protocol.
  const std::size_t sum_at = kIpv6Header + checksum_offset(view->protocol);
  write16(bytes, sum_at, 0);
  std::uint32_t pseudo = static_cast<std::uint32_t>(length) + view->protocol;
  for (std::size_t i = 8; i < 40; i += 2) pseudo += read16(bytes, i);
  std::uint16_t sum = checksum(bytes.subspan(kIpv6Header), pseudo);
  if (view->protocol == kProtoUdp && sum == 0) sum = 0xffff;
  write16(bytes, sum_at, sum);
  return out;
}

std::optional<Ipv6Bytes> Nat46::real(std::uint32_t stand_in) const {
  std::lock_guard lock(mutex_);
  auto found = by_stand_in_.find(stand_in);
  if (found == by_stand_in_.end()) return std::nullopt;
  return found->second;
}

asio::ip::address address_of(std::uint32_t address, const Nat46* nat46) {
  if (nat46 != nullptr && Nat46::contains(address)) {
    if (auto real = nat46->real(address)) return asio::ip::address_v6(*real);
  }
  return asio::ip::address_v4(address);
}

}  // namespace orvalo::helper::tun
