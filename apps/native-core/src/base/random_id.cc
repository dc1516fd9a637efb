/*
 * Draws 16 random bytes, fixes the version and variant bits, and prints them as hexadecimal. Both
 * public functions share this path and differ only in the hyphens.
 */
#include "base/random_id.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <random>

namespace orvalo::base {
namespace {

std::array<std::uint8_t, 16> uuid_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // std::random_device reads the kernel's getrandom source on Linux.
    std::random_device device;
    // Only the low eight bits of each draw are kept.
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  }
  // The low half stays random: 0xab becomes 0x4b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string hex_uuid(bool hyphens) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto bytes = uuid_bytes();
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::string uuid_v4() { return hex_uuid(true); }

std::string uuid_v4_simple() { return hex_uuid(false); }

}  // namespace orvalo::base
