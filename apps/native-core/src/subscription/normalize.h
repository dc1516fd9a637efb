// The runtime configuration for the proxy core, and the Profile shown to the
// user, from one Clash subscription.
//
// `normalize` keeps only what describes proxies, groups, rules and providers
// (`proxies`, `proxy-groups`, `rules`, `sub-rules`, `rule-providers`,
// `proxy-providers`, `sniffer`, in that order), screens them for local file
// references, points every provider's cache at ./providers/ under the core's
// working directory, checks node and group names, adds the group `Orvalo` and
// a MATCH rule when the subscription has none, and appends the fixed core
// settings (loopback-only listeners and controller, TUN and DNS). Everything
// else a subscription says (ports, listeners, interfaces, DNS, secrets) is
// dropped, so a panel can never open a port or move traffic of its own.
//
// Running `normalize` on its own output with the same arguments gives the
// same Profile and the same configuration content (keys that were added may
// move to their copied position); the cache load relies on this.
//
// Pure function: reads and writes no files, keeps no state; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "records/profile.h"
#include "subscription/yaml_document.h"

namespace orvalo::subscription {

// The controller secrets written into configurations whose controller is
// closed (port 0): the real session is reached over the helper's socket with a
// fresh token, so these words guard nothing and are not credentials.
inline constexpr const char* kSessionPlaceholderSecret = "pending";   // prepare and cache load
inline constexpr const char* kWorkerPlaceholderSecret = "internal";   // API proxy worker

// The DNS-over-HTTPS resolvers of every configuration: the one at 1.1.1.1,
// then two public resolvers by host name. The first two also resolve the
// proxy servers' own names.
inline constexpr const char* kResolverByAddress = "https://1.1.1.1/dns-query";
inline constexpr const char* kResolverByNameA = "https://dns.alidns.com/dns-query";
inline constexpr const char* kResolverByNameB = "https://dns.google/dns-query";

struct Normalized {
  std::string config;  // the runtime configuration text
  Profile profile;
};

// Fails with the user message of the first problem found (see the failure
// table in normalize.cc).
std::expected<Normalized, std::string> normalize(std::string_view subscription, std::uint16_t controller_port,
                                                 std::string_view secret, bool tun);

// A YAML string node holding `name`, for building and looking up mappings.
fy_node* key(fy_document* doc, std::string_view name);

// The string value of `field` in the mapping `entry`; empty when the entry is
// not a mapping, the field is missing or it is not a string.
std::string text(fy_node* entry, std::string_view field);

}  // namespace orvalo::subscription
