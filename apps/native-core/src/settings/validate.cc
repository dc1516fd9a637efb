// CoreSettings::validate: the rules in the order the user sees them, first
// failure wins.
#include <vector>

#include "settings/core_settings.h"
#include "settings/dns_server.h"

namespace orvalo {
namespace {

using Unexpected = std::unexpected<std::string>;

constexpr std::size_t kMaxServers = 8;

bool one_of(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* item : allowed) {
    if (value == item) return true;
  }
  return false;
}

struct ServerList {
  const std::vector<std::string>* entries;
  const char* label;
  bool required;
  bool ip_only;
};

}  // namespace

std::expected<void, std::string> CoreSettings::validate() const {
  if (!one_of(stack, {"system", "gvisor", "mixed"})) return Unexpected("Invalid TUN stack");
  if (mtu < 1280 || mtu > 9000) return Unexpected("MTU must be between 1280 and 9000");
  if (!one_of(log_level, {"info", "error", "debug", "silent", "warning"})) {
    return Unexpected("Invalid log level");
  }
  if (delay_timeout < 1000 || delay_timeout > 5000) {
    return Unexpected("Delay timeout must be between 1000 and 5000 ms");
  }
  if (!one_of(dns.mode, {"redir-host", "fake-ip"})) return Unexpected("Invalid DNS mode");

  // The lists are checked even when `custom` is off, so switching it on later
  // never reveals a stored list that the helper would refuse.
  const ServerList lists[] = {
      {&dns.nameserver, "nameserver", true, false},
      {&dns.bootstrap, "bootstrap", true, true},
      {&dns.proxy_nameserver, "proxy nameserver", false, false},
      {&dns.direct_nameserver, "direct nameserver", false, false},
  };
  for (const auto& list : lists) {
    if (list.entries->size() > kMaxServers || (list.required && list.entries->empty())) {
      return Unexpected(std::string("DNS ") + list.label +
                        ": enter 1\u20138 servers (optional lists may be empty)");
    }
    for (const auto& entry : *list.entries) {
      if (auto checked = settings_detail::check_dns_server(entry, list.label, list.ip_only); !checked) {
        return checked;
      }
    }
  }
  return {};
}

}  // namespace orvalo
