// Remembers the Shadowsocks salts seen lately in this process, ours and the
// servers', so a recorded server stream played back to us, or our own bytes
// reflected at us, is refused instead of decrypting. Bounded: the oldest
// salts are forgotten first. Safe to call from any thread.
#pragma once

#include "crypto.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

namespace orvalo::protocols {

class SaltFilter {
 public:
  explicit SaltFilter(std::size_t capacity) : capacity_(capacity) {}

  // True when `salt` was not seen before (it is remembered from now on).
  bool add(crypto::ByteView salt);

  static SaltFilter& process();

 private:
  std::mutex mutex_;
  std::size_t capacity_;
  std::unordered_set<std::string> seen_;
  std::deque<std::string> order_;
};

}  // namespace orvalo::protocols
