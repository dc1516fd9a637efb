/*
 * Hands out IPv4 addresses for names and maps addresses back to names. Both classes pair a lookup
 * map with a queue in insertion order, changed together under one mutex, and drop the oldest entry
 * when full. Looking an entry up does not make it younger.
 */
#include "tun/fake_ip.h"

#include <arpa/inet.h>

namespace orvalo::helper::tun {

std::optional<FakeIpPool> FakeIpPool::from_range(const std::string& range) {
  const auto slash = range.find('/');
  if (slash == std::string::npos) return std::nullopt;
  in_addr address{};
  if (inet_pton(AF_INET, range.substr(0, slash).c_str(), &address) != 1) return std::nullopt;
  const std::string bits = range.substr(slash + 1);
  // At most two digits reach `stoi`, so it cannot throw.
  if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int length = std::stoi(bits);
  if (length < 8 || length > 30) return std::nullopt;
  const std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
  const std::uint32_t host = ntohl(address.s_addr);
  const std::uint32_t network = host & mask;
  // The range's own address (198.19.0.1) stays for the DNS side; names start after it.
  std::uint32_t first = host + 1;
  if ((first & mask) != network || first == (network | ~mask)) return std::nullopt;
  return FakeIpPool(network, mask, first);
}

FakeIpPool::FakeIpPool(std::uint32_t network, std::uint32_t mask, std::uint32_t first)
    : network_(network), mask_(mask), first_(first), next_(first) {}

std::uint32_t FakeIpPool::address_for(const std::string& name) {
  std::lock_guard lock(*mutex_);
  if (auto found = by_name_.find(name); found != by_name_.end()) return found->second;
  const std::uint32_t broadcast = network_ | ~mask_;
  std::uint32_t address = next_;
  if (by_address_.count(address) != 0) {
    // The range went round once: the oldest name gives its address up.
    address = order_.front();
    order_.pop_front();
    by_name_.erase(by_address_[address]);
    by_address_.erase(address);
  } else {
    next_ = next_ + 1 >= broadcast ? first_ : next_ + 1;
  }
  by_name_[name] = address;
  by_address_[address] = name;
  order_.push_back(address);
  return address;
}

std::optional<std::string> FakeIpPool::name_for(std::uint32_t address) const {
  std::lock_guard lock(*mutex_);
  if (auto found = by_address_.find(address); found != by_address_.end()) return found->second;
  return std::nullopt;
}

void AnsweredNames::remember(const std::string& address, const std::string& name) {
  std::lock_guard lock(mutex_);
  auto [entry, added] = names_.insert_or_assign(address, name);
  // A known address gets the new name but keeps its place, so `order_` holds each address once.
  if (!added) return;
  order_.push_back(address);
  if (order_.size() > kCapacity) {
    names_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<std::string> AnsweredNames::name_for(const std::string& address) const {
  std::lock_guard lock(mutex_);
  auto found = names_.find(address);
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

}  // namespace orvalo::helper::tun
