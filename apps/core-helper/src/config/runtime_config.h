// The runtime configuration model: the YAML text the client generates (its
// `proxies`, `proxy-groups`, `rules` and `rule-providers`, plus the fixed
// block of listener, controller, TUN and DNS keys) checked in full and turned
// into plain records. `--validate` and the data plane load configurations
// through this one function, so a configuration that validates is exactly one
// that the data plane can run. The fixed keys are accepted and ignored: the
// start request's settings and the helper's own listener take their place.
// Pure (reads no files); any thread.
#pragma once

#include "outbound/outbound.h"
#include "rules/rule.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::helper {

struct ProxySpec {
  std::string name;
  std::string type;
  OutboundPtr outbound;
};

struct GroupSpec {
  std::string name;
  std::string type;  // select, url-test, fallback, load-balance
  std::vector<std::string> members;
  std::string url;                 // health-check URL (may be empty)
  unsigned interval_seconds = 300;  // health-check period
  unsigned tolerance_ms = 50;       // url-test: keep the current member within this
  std::string strategy = "consistent-hashing";  // load-balance
};

struct ProviderSpec {
  std::string name;
  std::string behavior;  // domain, ipcidr, classical
  std::string format;    // yaml, text
  std::string url;       // https only
  std::string path;      // relative, under ./providers/
  unsigned interval_seconds = 86400;
};

struct RuntimeConfig {
  std::vector<ProxySpec> proxies;
  std::vector<GroupSpec> groups;
  std::vector<Rule> rules;
  std::vector<ProviderSpec> rule_providers;
};

// Upper bound of a configuration text, as the client's own generator.
inline constexpr std::size_t kMaxConfigBytes = 8 * 1024 * 1024;

std::expected<RuntimeConfig, std::string> load_config(std::string_view text,
                                                      const OutboundRegistry& registry);

// Whether `path` is a safe provider path: relative, inside ./providers/,
// without "..", and a plain file name there.
bool safe_provider_path(std::string_view path);

}  // namespace orvalo::helper
