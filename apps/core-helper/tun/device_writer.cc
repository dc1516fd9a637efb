#include "tun/device_writer.h"

#include <unistd.h>

namespace orvalo::helper::tun {

void DeviceWriter::write(std::span<const std::uint8_t> packet) {
  // An IPv4 header has at least 20 bytes, with the destination in bytes 16 to 19.
  if (nat46_ && packet.size() >= 20 && (packet[0] >> 4) == 4) {
    const std::uint32_t destination = (std::uint32_t{packet[16]} << 24) | (std::uint32_t{packet[17]} << 16) |
                                      (std::uint32_t{packet[18]} << 8) | packet[19];
    if (Nat46::contains(destination)) {
      auto translated = nat46_->to_ipv6(packet);
      if (!translated) return;  // a stand-in that was reused meanwhile
      std::lock_guard lock(mutex_);
      if (fd_ >= 0) (void)!::write(fd_, translated->data(), translated->size());
      return;
    }
  }
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) (void)!::write(fd_, packet.data(), packet.size());
}

void DeviceWriter::shut() {
  // Sharing the writers' mutex means no write is still in progress when this returns.
  std::lock_guard lock(mutex_);
  fd_ = -1;
}

}  // namespace orvalo::helper::tun
