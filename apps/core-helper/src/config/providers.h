// Rule providers: each RULE-SET's content, kept in ./providers/ of the
// helper's working directory and fetched over HTTPS when the file is missing
// or older than the provider's interval. A fetch that fails falls back to an
// older file when there is one. Files are written whole under a temporary
// name and renamed (0600, in a 0700 directory), so a reader never sees half a
// file. Blocking (libcurl): called by --validate and while a "start" request
// is handled, before the data plane runs.
#pragma once

#include "config/runtime_config.h"
#include "rules/rule_set.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace orvalo::helper {

// The message a check that needs the network writes when it runs out of time.
inline constexpr const char* kValidationTimeout = "配置校验超时";

struct ProviderOptions {
  std::filesystem::path base_dir;  // the working directory; paths are relative to it
  // Time limit of each download (connect, TLS, transfer); ORVALO_PROVIDER_TIMEOUT_MS
  // overrides the default of 20 s.
  std::chrono::milliseconds timeout{20000};
};

ProviderOptions default_provider_options();

using RuleSets = std::map<std::string, std::shared_ptr<const RuleSet>, std::less<>>;

// Loads every provider of `config` and binds the RULE-SET rules to them.
std::expected<RuleSets, std::string> load_rule_sets(RuntimeConfig& config,
                                                    const ProviderOptions& options);

}  // namespace orvalo::helper
