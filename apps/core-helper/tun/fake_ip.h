// Fake-IP answers for captured DNS queries: each queried name gets an IPv4
// address from the configured range (the first one used is the range's
// address plus one), and a later TCP flow to that address is routed by the
// name again, so rules see domains and nodes resolve names themselves.
// When the range is used up the oldest names lose their addresses.
// Thread-safe (the packet reader answers DNS, flows look names up).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvalo::helper::tun {

class FakeIpPool {
 public:
  // `range` is "a.b.c.d/len" (for example "198.19.0.1/16"); nullopt when it
  // is not such a range or leaves no room for addresses.
  static std::optional<FakeIpPool> from_range(const std::string& range);

  // The address of `name` (lower-case), allocated on first use. Host order.
  std::uint32_t address_for(const std::string& name);
  // The name behind `address`, when it is one of ours.
  std::optional<std::string> name_for(std::uint32_t address) const;
  bool contains(std::uint32_t address) const { return (address & mask_) == network_; }
  std::uint32_t network() const { return network_; }
  std::uint32_t mask() const { return mask_; }

 private:
  FakeIpPool(std::uint32_t network, std::uint32_t mask, std::uint32_t first);

  std::uint32_t network_;
  std::uint32_t mask_;
  std::uint32_t first_;
  std::uint32_t next_;
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();  // movable pool
  std::map<std::string, std::uint32_t> by_name_;
  std::map<std::uint32_t, std::string> by_address_;
  std::deque<std::uint32_t> order_;  // allocation order, for reuse
};

// The names behind the real addresses a session gave in its DNS answers
// (the "redir-host" mode), so connections to those addresses are routed by
// name as well. Addresses as text ("1.2.3.4", "2001:db8::1"). Bounded: past
// kCapacity the oldest entries are forgotten. Thread-safe.
class AnsweredNames {
 public:
  static constexpr std::size_t kCapacity = 4096;
  void remember(const std::string& address, const std::string& name);
  std::optional<std::string> name_for(const std::string& address) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> names_;
  std::deque<std::string> order_;
};

}  // namespace orvalo::helper::tun
