// The user's network settings for the proxy core: CoreSettings and its
// nested DnsSettings.
//
// Plain values; no locking. The record is validated by `validate`, stored as
// settings.json in the core data folder (settings_file.h), read back whenever
// a session or a latency probe starts, and handed to the helper in its start
// request. JSON form: one object per record with exactly the fields below, in
// this order. Reading is strict: a missing key takes the default, but an
// unknown key, a value of the wrong JSON type, or `mtu` / `delay_timeout`
// outside 0..65535 rejects the whole input.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/json.h"

namespace orvalo {

// The default DNS-over-HTTPS resolvers. The first is addressed by IP; the
// other two by the host names of public resolvers of our choosing.
inline constexpr const char* kDefaultResolverByIp = "https://1.1.1.1/dns-query";
inline constexpr const char* kDefaultResolverHostA = "https://dns.google/dns-query";
inline constexpr const char* kDefaultResolverHostB = "https://dns.alidns.com/dns-query";

struct DnsSettings {
  bool custom = false;  // use the user's lists
  std::string mode = "fake-ip";
  std::vector<std::string> nameserver{kDefaultResolverByIp, kDefaultResolverHostA,
                                      kDefaultResolverHostB};
  std::vector<std::string> bootstrap{"223.5.5.5", "1.1.1.1", "8.8.8.8"};
  std::vector<std::string> proxy_nameserver{kDefaultResolverByIp, kDefaultResolverHostA};
  std::vector<std::string> direct_nameserver;
  bool operator==(const DnsSettings&) const = default;
};

struct CoreSettings {
  std::string stack = "mixed";  // TUN network stack
  std::uint16_t mtu = 1500;     // TUN MTU
  bool ipv6 = true;
  bool allow_lan = false;  // accept proxy clients from the local network
  std::string log_level = "warning";
  std::uint16_t delay_timeout = 5000;  // latency-test timeout, milliseconds
  DnsSettings dns;
  bool operator==(const CoreSettings&) const = default;

  // Nothing, or the first failed rule's user message.
  std::expected<void, std::string> validate() const;
};

Json to_json(const DnsSettings& dns);
Json to_json(const CoreSettings& settings);

// Strict reader (see above). The error text is diagnostic only; callers
// answer with their own message ("Cannot read core settings",
// "Invalid settings").
std::expected<CoreSettings, std::string> core_settings_from_json(const Json& value);

}  // namespace orvalo
