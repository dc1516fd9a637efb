// The TUN device's descriptor for the writers of a session on several
// threads (the device reader's DNS answers, lwIP's thread, the UDP relay).
// A packet whose addresses are IPv6 stand-ins (nat46.h) goes out in its
// IPv6 form. `shut` makes every later write a no-op, so a flow winding down
// after the session stopped never writes to a closed or reused descriptor.
// Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "tun/nat46.h"

namespace orvalo::helper::tun {

class DeviceWriter {
 public:
  // `nat46` is null when the session carries no IPv6.
  DeviceWriter(int fd, std::shared_ptr<const Nat46> nat46) : fd_(fd), nat46_(std::move(nat46)) {}
  void write(std::span<const std::uint8_t> packet);
  void shut();

 private:
  std::mutex mutex_;
  int fd_;
  std::shared_ptr<const Nat46> nat46_;
};

}  // namespace orvalo::helper::tun
