#include "salt_filter.h"

namespace orvalo::protocols {

bool SaltFilter::add(crypto::ByteView salt) {
  std::string key(reinterpret_cast<const char*>(salt.data()), salt.size());
  const std::lock_guard lock(mutex_);
  if (!seen_.insert(key).second) return false;
  order_.push_back(std::move(key));
  if (order_.size() > capacity_) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

SaltFilter& SaltFilter::process() {
  // 100,000 salts of at most 32 bytes: a few MiB, hours of connections.
  static SaltFilter filter(100000);
  return filter;
}

}  // namespace orvalo::protocols
