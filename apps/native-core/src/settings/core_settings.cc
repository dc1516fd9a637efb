#include "settings/core_settings.h"

#include <array>
#include <string_view>

namespace orvalo {
namespace {

using Unexpected = std::unexpected<std::string>;

Unexpected bad(std::string_view key) {
  return Unexpected("settings: invalid key " + std::string(key));
}

// Each reader leaves `out` at its default when the key is absent and fails
// when the key is present with a value that does not fit.
bool take(const Json& object, std::string_view key, std::string& out) {
  const Json* found = base::member(object, key);
  if (found == nullptr) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

bool take(const Json& object, std::string_view key, bool& out) {
  const Json* found = base::member(object, key);
  if (found == nullptr) return true;
  if (!found->is_boolean()) return false;
  out = found->get<bool>();
  return true;
}

bool take(const Json& object, std::string_view key, std::uint16_t& out) {
  const Json* found = base::member(object, key);
  if (found == nullptr) return true;
  const auto number = base::as_u64(*found);
  if (!number || *number > UINT16_MAX) return false;
  out = static_cast<std::uint16_t>(*number);
  return true;
}

bool take(const Json& object, std::string_view key, std::vector<std::string>& out) {
  const Json* found = base::member(object, key);
  if (found == nullptr) return true;
  if (!found->is_array()) return false;
  std::vector<std::string> items;
  for (const auto& item : *found) {
    if (!item.is_string()) return false;
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return true;
}

// Fails on the first key of `object` that is not in `known`.
template <std::size_t N>
std::expected<void, std::string> only_known_keys(const Json& object,
                                                 const std::array<std::string_view, N>& known) {
  for (const auto& [key, value] : object.items()) {
    bool found = false;
    for (auto name : known) found = found || name == key;
    if (!found) return bad(key);
  }
  return {};
}

constexpr std::array<std::string_view, 6> kDnsKeys{
    "custom", "mode", "nameserver", "bootstrap", "proxy_nameserver", "direct_nameserver"};
constexpr std::array<std::string_view, 7> kSettingsKeys{
    "stack", "mtu", "ipv6", "allow_lan", "log_level", "delay_timeout", "dns"};

std::expected<DnsSettings, std::string> dns_from_json(const Json& value) {
  if (!value.is_object()) return bad("dns");
  if (auto known = only_known_keys(value, kDnsKeys); !known) return Unexpected(known.error());
  DnsSettings dns;
  if (!take(value, "custom", dns.custom)) return bad("custom");
  if (!take(value, "mode", dns.mode)) return bad("mode");
  if (!take(value, "nameserver", dns.nameserver)) return bad("nameserver");
  if (!take(value, "bootstrap", dns.bootstrap)) return bad("bootstrap");
  if (!take(value, "proxy_nameserver", dns.proxy_nameserver)) return bad("proxy_nameserver");
  if (!take(value, "direct_nameserver", dns.direct_nameserver)) return bad("direct_nameserver");
  return dns;
}

}  // namespace

Json to_json(const DnsSettings& dns) {
  Json out = Json::object();
  out["custom"] = dns.custom;
  out["mode"] = dns.mode;
  out["nameserver"] = dns.nameserver;
  out["bootstrap"] = dns.bootstrap;
  out["proxy_nameserver"] = dns.proxy_nameserver;
  out["direct_nameserver"] = dns.direct_nameserver;
  return out;
}

Json to_json(const CoreSettings& settings) {
  Json out = Json::object();
  out["stack"] = settings.stack;
  out["mtu"] = settings.mtu;
  out["ipv6"] = settings.ipv6;
  out["allow_lan"] = settings.allow_lan;
  out["log_level"] = settings.log_level;
  out["delay_timeout"] = settings.delay_timeout;
  out["dns"] = to_json(settings.dns);
  return out;
}

std::expected<CoreSettings, std::string> core_settings_from_json(const Json& value) {
  if (!value.is_object()) return bad("(not an object)");
  if (auto known = only_known_keys(value, kSettingsKeys); !known) return Unexpected(known.error());
  CoreSettings settings;
  if (!take(value, "stack", settings.stack)) return bad("stack");
  if (!take(value, "mtu", settings.mtu)) return bad("mtu");
  if (!take(value, "ipv6", settings.ipv6)) return bad("ipv6");
  if (!take(value, "allow_lan", settings.allow_lan)) return bad("allow_lan");
  if (!take(value, "log_level", settings.log_level)) return bad("log_level");
  if (!take(value, "delay_timeout", settings.delay_timeout)) return bad("delay_timeout");
  if (const Json* dns = base::member(value, "dns"); dns != nullptr) {
    auto read = dns_from_json(*dns);
    if (!read) return Unexpected(read.error());
    settings.dns = std::move(*read);
  }
  return settings;
}

}  // namespace orvalo
