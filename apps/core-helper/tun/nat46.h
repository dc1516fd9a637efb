// IPv6 traffic of a TUN session, carried by the session's IPv4 internals.
//
// The packet path (flow table, lwIP, fake-IP DNS, UDP relay) speaks IPv4
// only. A captured IPv6 packet carrying TCP or UDP is therefore translated
// into an IPv4 packet whose two addresses stand for the real IPv6 ones:
// each IPv6 address seen gets an address of its own from kNetwork (the
// oldest is reused when the range is full). Everything the session writes
// back to the device with such addresses is translated back into IPv6, and
// the flows ask `real` for the IPv6 address behind a stand-in when they
// route and dial. The stand-in range never leaves this process: captured
// IPv4 packets that use it are dropped.
//
// IPv6 packets with extension headers, fragments and ICMPv6 are not
// carried. Thread-safe (the device reader translates in, lwIP's thread, the
// reader and the UDP relay translate out).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "outbound/asio_compat.h"
#include "tun/packet.h"

namespace orvalo::helper::tun {

class Nat46 {
 public:
  // 198.18.128.0/17: inside the benchmarking range that holds the device's
  // own address, clear of it and of the fake-IP range.
  static constexpr std::uint32_t kNetwork = 0xc6128000;
  static constexpr std::uint32_t kMask = 0xffff8000;
  static bool contains(std::uint32_t address) { return (address & kMask) == kNetwork; }

  // The IPv4 form of an IPv6 packet carrying TCP or UDP; nullopt for
  // anything else (other versions, extension headers, ICMPv6, cut packets).
  std::optional<std::vector<std::uint8_t>> to_ipv4(std::span<const std::uint8_t> packet);
  // The IPv6 form of an IPv4 packet whose addresses are both stand-ins.
  std::optional<std::vector<std::uint8_t>> to_ipv6(std::span<const std::uint8_t> packet) const;
  // The IPv6 address a stand-in was given for.
  std::optional<Ipv6Bytes> real(std::uint32_t stand_in) const;

 private:
  std::uint32_t stand_in_for(const Ipv6Bytes& address);  // with mutex_ held

  mutable std::mutex mutex_;
  std::map<Ipv6Bytes, std::uint32_t> by_address_;
  std::map<std::uint32_t, Ipv6Bytes> by_stand_in_;
  std::deque<std::uint32_t> order_;  // allocation order, for reuse
  std::uint32_t next_ = kNetwork + 1;
};

// The address an internal IPv4 address stands for: the IPv6 address behind
// a stand-in when `nat46` knows it, else the IPv4 address itself.
asio::ip::address address_of(std::uint32_t address, const Nat46* nat46);

}  // namespace orvalo::helper::tun
