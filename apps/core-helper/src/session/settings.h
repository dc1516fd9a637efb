// The start request's `settings` (the user's network settings): what this
// helper applies of them: ipv6 (no IPv6 addresses when off), allow_lan,
// delay_timeout, and with dns.custom the UDP servers of dns.nameserver (the
// other DNS lists are not used: names resolve through those servers, then the
// system resolver). A TUN session also reads dns.custom and dns.mode itself
// ("redir-host": real answers instead of fake ones, see tun/tun_session.h). Unknown keys are ignored and missing ones take
// the defaults, since the client has already validated the record.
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
