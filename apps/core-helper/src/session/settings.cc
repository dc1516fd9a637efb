/*
 * Turns the untyped settings object into SessionSettings: a value is copied only when its key is
 * present with the expected JSON type, and anything else leaves the default in place.
 */
#include "session/settings.h"

#include <algorithm>

namespace orvalo::helper {

SessionSettings parse_settings(const nlohmann::json& settings) {
  SessionSettings out;
  if (!settings.is_object()) {
    return out;
  }
  if (auto it = settings.find("ipv6"); it != settings.end() && it->is_boolean()) {
    out.ipv6 = it->get<bool>();
  }
  if (auto it = settings.find("allow_lan"); it != settings.end() && it->is_boolean()) {
    out.allow_lan = it->get<bool>();
  }
  if (auto it = settings.find("log_level"); it != settings.end() && it->is_string()) {
    out.log_level = it->get<std::string>();
  }
  if (auto it = settings.find("delay_timeout"); it != settings.end() && it->is_number_unsigned()) {
    // Held to 1000..5000 ms: 200 becomes 1000 and 9000 becomes 5000. A negative or fractional
    // number fails the unsigned test above and keeps the default.
    auto ms = std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 1000, 5000);
    out.delay_timeout = std::chrono::milliseconds(ms);
  }
  if (auto dns = settings.find("dns"); dns != settings.end() && dns->is_object()) {
    if (auto it = dns->find("custom"); it != dns->end() && it->is_boolean()) {
      out.dns_custom = it->get<bool>();
    }
    // Collected even when `custom` is false, so readers must check dns_custom as well.
    if (auto it = dns->find("nameserver"); it != dns->end() && it->is_array()) {
      for (const auto& entry : *it) {
        if (entry.is_string()) {
          out.nameservers.push_back(entry.get<std::string>());
        }
      }
    }
  }
  return out;
}

}  // namespace orvalo::helper
