// The start request's `settings` (the user's network settings): what this
// helper applies of them. Unknown keys are ignored and missing ones take the
// defaults, since the client has already validated the record.
// Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace orvalo::helper {

struct SessionSettings {
  bool ipv6 = true;
  bool allow_lan = false;
  std::string log_level = "warning";
  std::chrono::milliseconds delay_timeout{5000};
  bool dns_custom = false;
  std::vector<std::string> nameservers;
};

SessionSettings parse_settings(const nlohmann::json& settings);

}  // namespace orvalo::helper
