/*
 * Turns configuration text into a checked RuntimeConfig, or into the first error found. The text
 * becomes an ordered JSON document, its top-level keys are screened, and then nodes, groups,
 * providers and rules are loaded in that order. The order matters: one set of names, started with
 * DIRECT and REJECT, is filled by nodes and groups and then used to check group members and rule
 * targets, and rules also need the list of providers. No network or file access happens in these
 * steps; fetching rule sets is left to load_rule_sets.
 */
#include "config/runtime_config.h"

#include "config/yaml_json.h"

#include <functional>
#include <map>
#include <set>

namespace orvalo::helper {
namespace {

using nlohmann::ordered_json;

// Top-level keys that are accepted without their values being looked at here. Any key outside this
// list that load_config does not handle itself is an error, so a newly allowed option must be
// added.
const std::set<std::string, std::less<>> kFixedKeys = {
    "unified-delay", "mixed-port", "allow-lan", "bind-address", "mode",
    "log-level",     "ipv6",       "external-controller", "secret", "profile",
    "tun",           "dns",        "port", "socks-port", "sniffer"};

// Gives an empty string both for a missing key and for a value of another type, so callers report
// a non-string name as missing.
std::string string_field(const ordered_json& entry, const char* key) {
  auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A missing or null key gives the fallback, but a wrong value is an error and is not replaced: -1,
// 1.5 and the string "300" are all refused. The upper limit of 100000000 fits in unsigned. owner
// only serves the message.
std::expected<unsigned, std::string> unsigned_field(const ordered_json& entry, const char* key,
                                                    unsigned fallback, const std::string& owner) {
  auto found = entry.find(key);
  if (found == entry.end() || found->is_null()) {
    return fallback;
  }
  if (found->is_number_integer() && found->get<long long>() >= 0 &&
      found->get<long long>() <= 100000000) {
    return static_cast<unsigned>(found->get<long long>());
  }
  return std::unexpected(owner + " 的 " + key + " 不是有效的非负整数");
}

// Adds each node's name to names, which the later steps rely on. On an error config may already
// hold earlier nodes, but load_config then discards it.
std::expected<void, std::string> load_proxies(const ordered_json& root,
                                              const OutboundRegistry& registry,
                                              RuntimeConfig& config,
                                              std::set<std::string, std::less<>>& names) {
  auto found = root.find("proxies");
  if (found == root.end() || found->is_null()) {
    return {};
  }
  if (!found->is_array()) {
    return std::unexpected(std::string("proxies 必须是列表"));
  }
  for (const auto& entry : *found) {
    if (!entry.is_object()) {
      return std::unexpected(std::string("proxies 的条目必须是映射"));
    }
    ProxySpec spec;
    spec.name = string_field(entry, "name");
    spec.type = string_field(entry, "type");
    if (spec.name.empty() || spec.type.empty()) {
      return std::unexpected(std::string("节点缺少 name 或 type"));
    }
    // insert reports false when the name is already there, which catches both a repeated node and
    // one called DIRECT or REJECT.
    if (!names.insert(spec.name).second) {
      return std::unexpected("节点名称重复或保留: " + spec.name);
    }
    // The registry decides which node types exist, so supporting a new type needs no change here.
    const auto* factory = registry.find(spec.type);
    if (factory == nullptr) {
      return std::unexpected("不支持的节点类型 " + spec.type + "（节点 " + spec.name + "）");
    }
    // The factory receives the whole entry and reads the type's own options. Its error is passed
    // on unchanged.
    auto outbound = (*factory)(entry);
    if (!outbound) {
      return std::unexpected(outbound.error());
    }
    spec.outbound = std::move(*outbound);
    config.proxies.push_back(std::move(spec));
  }
  return {};
}

std::expected<void, std::string> load_groups(const ordered_json& root, RuntimeConfig& config,
                                             std::set<std::string, std::less<>>& names) {
  auto found = root.find("proxy-groups");
  if (found == root.end() || found->is_null()) {
    return {};
  }
  if (!found->is_array()) {
    return std::unexpected(std::string("proxy-groups 必须是列表"));
  }
  for (const auto& entry : *found) {
    if (!entry.is_object()) {
      return std::unexpected(std::string("proxy-groups 的条目必须是映射"));
    }
    GroupSpec spec;
    spec.name = string_field(entry, "name");
    spec.type = string_field(entry, "type");
    if (spec.name.empty()) {
      return std::unexpected(std::string("策略组缺少 name"));
    }
    // Groups share the name set with nodes, because a member or a rule target is just a name and
    // must mean one thing.
    if (!names.insert(spec.name).second) {
      return std::unexpected("策略组名称重复或保留: " + spec.name);
    }
    if (spec.type != "select" && spec.type != "url-test" && spec.type != "fallback" &&
        spec.type != "load-balance") {
      return std::unexpected("不支持的策略组类型 " + spec.type + "（策略组 " + spec.name + "）");
    }
    // A null or an empty list in use asks for nothing, so it is tolerated; anything else would
    // need proxy-providers.
    if (entry.contains("use") && !entry["use"].is_null() &&
        !(entry["use"].is_array() && entry["use"].empty())) {
      return std::unexpected("暂不支持 proxy-providers（策略组 " + spec.name + " 的 use）");
    }
    auto members = entry.find("proxies");
    if (members == entry.end() || !members->is_array() || members->empty()) {
      return std::unexpected("策略组 " + spec.name + " 没有成员");
    }
    for (const auto& member : *members) {
      if (!member.is_string() || member.get_ref<const std::string&>().empty()) {
        return std::unexpected("策略组 " + spec.name + " 的成员必须是名称");
      }
      // Whether the member exists is not checked yet, since a group may list one defined further
      // down. check_group_graph does that once all names are known.
      spec.members.push_back(member.get<std::string>());
    }
    spec.url = string_field(entry, "url");
    std::string owner = "策略组 " + spec.name;
    // Defaults are 300 s between tests and 50 ms of tolerance. Both values are checked for every
    // group type, even select.
    auto interval = unsigned_field(entry, "interval", 300, owner);
    auto tolerance = unsigned_field(entry, "tolerance", 50, owner);
    if (!interval || !tolerance) {
      return std::unexpected(!interval ? interval.error() : tolerance.error());
    }
    spec.interval_seconds = *interval;
    spec.tolerance_ms = *tolerance;
    // The strategy is read only for load-balance groups. When it is absent, the default set in
    // GroupSpec stays.
    if (spec.type == "load-balance") {
      auto strategy = string_field(entry, "strategy");
      if (!strategy.empty()) {
        if (strategy != "consistent-hashing" && strategy != "round-robin" &&
            strategy != "sticky-sessions") {
          return std::unexpected("不支持的负载均衡策略 " + strategy);
        }
        spec.strategy = strategy;
      }
    }
    config.groups.push_back(std::move(spec));
  }
  return {};
}

// Runs after nodes and groups are loaded, when names is complete. It first makes sure every member
// exists, then that no chain of groups leads back to itself, since following such a chain would
// never end.
std::expected<void, std::string> check_group_graph(const RuntimeConfig& config,
                                                   const std::set<std::string, std::less<>>& names) {
  std::map<std::string, const GroupSpec*, std::less<>> groups;
  for (const auto& group : config.groups) {
    // The pointers stay valid because config is not changed during this check.
    groups[group.name] = &group;
  }
  for (const auto& group : config.groups) {
    for (const auto& member : group.members) {
      if (!names.contains(member)) {
        return std::unexpected("策略组 " + group.name + " 引用了不存在的节点或策略组 " + member);
      }
    }
  }
  // Depth-first search for a group that (through nested groups) contains itself.
  enum class Mark { kNone, kActive, kDone };
  std::map<std::string, Mark, std::less<>> marks;
  std::function<bool(const GroupSpec&)> cyclic = [&](const GroupSpec& group) {
    // The nested calls add entries to marks, but std::map keeps references to existing elements
    // valid.
    auto& mark = marks[group.name];
    // Meeting an active group closes a loop. With A containing B and B containing A, A and B
    // become active, and the step from B back to A ends here.
    if (mark == Mark::kActive) {
      return true;
    }
    // A group reached twice by different ways is no loop. If A contains B and C and both contain
    // D, the second visit to D returns here, which also avoids repeated work.
    if (mark == Mark::kDone) {
      return false;
    }
    mark = Mark::kActive;
    for (const auto& member : group.members) {
      auto nested = groups.find(member);
      // Nodes, DIRECT and REJECT are not in groups, so they end the search as leaves.
      if (nested != groups.end() && cyclic(*nested->second)) {
        return true;
      }
    }
    marks[group.name] = Mark::kDone;
    return false;
  };
  // Starts from every group, because some may not be reachable from the first. Marks are kept
  // between starts, so finished groups are not searched again.
  for (const auto& group : config.groups) {
    if (cyclic(group)) {
      return std::unexpected("策略组 " + group.name + " 存在循环引用");
    }
  }
  return {};
}

// Only checks and records the providers; nothing is downloaded here. Names are mapping keys, so no
// test for duplicates is made.
std::expected<void, std::string> load_rule_providers(const ordered_json& root,
                                                     RuntimeConfig& config) {
  auto found = root.find("rule-providers");
  if (found == root.end() || found->is_null()) {
    return {};
  }
  if (!found->is_object()) {
    return std::unexpected(std::string("rule-providers 必须是映射"));
  }
  for (const auto& [name, entry] : found->items()) {
    if (!entry.is_object()) {
      return std::unexpected("规则集 " + name + " 的配置无效");
    }
    ProviderSpec spec;
    spec.name = name;
    if (string_field(entry, "type") != "http") {
      return std::unexpected("规则集 " + name + " 只支持 http 类型");
    }
    spec.url = string_field(entry, "url");
    if (!spec.url.starts_with("https://")) {
      return std::unexpected("规则集 " + name + " 必须使用 HTTPS 地址");
    }
    spec.path = string_field(entry, "path");
    // load_rule_sets later reads and writes this path under the working directory, so it must be
    // confined before it is stored.
    if (!safe_provider_path(spec.path)) {
      return std::unexpected("规则集 " + name + " 的 path 必须位于 ./providers/ 中");
    }
    spec.behavior = string_field(entry, "behavior");
    if (spec.behavior.empty()) {
      spec.behavior = "classical";
    }
    if (spec.behavior != "domain" && spec.behavior != "ipcidr" && spec.behavior != "classical") {
      return std::unexpected("规则集 " + name + " 的 behavior 无效: " + spec.behavior);
    }
    spec.format = string_field(entry, "format");
    if (spec.format.empty()) {
      spec.format = "yaml";
    }
    if (spec.format != "yaml" && spec.format != "text") {
      return std::unexpected("规则集 " + name + " 的 format 无效: " + spec.format);
    }
    // Without an interval a saved file is good for 86400 s, which is one day. An explicit 0 is
    // kept and means that it never expires.
    auto interval = unsigned_field(entry, "interval", 86400, "规则集 " + name);
    if (!interval) {
      return std::unexpected(interval.error());
    }
    spec.interval_seconds = *interval;
    config.rule_providers.push_back(std::move(spec));
  }
  return {};
}

// Must run after the groups and providers are loaded, since each rule's target and rule set name
// is looked up in what they left behind.
std::expected<void, std::string> load_rules(const ordered_json& root, RuntimeConfig& config,
                                            const std::set<std::string, std::less<>>& names) {
  auto found = root.find("rules");
  if (found == root.end() || found->is_null()) {
    return {};
  }
  if (!found->is_array()) {
    return std::unexpected(std::string("rules 必须是列表"));
  }
  std::set<std::string, std::less<>> providers;
  for (const auto& provider : config.rule_providers) {
    providers.insert(provider.name);
  }
  for (const auto& line : *found) {
    if (!line.is_string()) {
      return std::unexpected(std::string("rules 的条目必须是字符串"));
    }
    auto rule = parse_rule(line.get<std::string>());
    if (!rule) {
      return std::unexpected(rule.error());
    }
    if (!names.contains(rule->target)) {
      return std::unexpected("规则 " + line.get<std::string>() + " 的出口不存在");
    }
    if (rule->type == RuleType::kRuleSet && !providers.contains(rule->payload)) {
      return std::unexpected("规则引用了不存在的规则集 " + rule->payload);
    }
    // Rules are appended in the order of the file.
    config.rules.push_back(std::move(*rule));
  }
  return {};
}

}  // namespace

// Accepts only a plain file name directly under ./providers/. "./providers/ads.yaml" passes;
// "./providers/a/b" fails because a slash is not in the allowed character set, so the path can
// neither go deeper nor climb out.
bool safe_provider_path(std::string_view path) {
  constexpr std::string_view kPrefix = "./providers/";
  if (!path.starts_with(kPrefix)) {
    return false;
  }
  auto file = path.substr(kPrefix.size());
  if (file.empty() || file == "." || file == ".." || file.size() > 200) {
    return false;
  }
  for (char c : file) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) {
      return false;
    }
  }
  // Names with a leading dot are refused as well, so "./providers/.ads" fails although its
  // characters are allowed.
  return !file.starts_with(".");
}

std::expected<RuntimeConfig, std::string> load_config(std::string_view text,
                                                      const OutboundRegistry& registry) {
  // Checked before parsing, so an oversized text costs no parsing work.
  if (text.size() > kMaxConfigBytes) {
    return std::unexpected(std::string("配置超过 8 MiB 限制"));
  }
  // Also catches text made only of spaces, tabs and line breaks, for which find_first_not_of finds
  // nothing.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return std::unexpected(std::string("配置为空"));
  }
  auto document = yaml_to_json(text);
  if (!document) {
    return std::unexpected(document.error());
  }
  if (!document->is_object()) {
    return std::unexpected(std::string("配置必须是 YAML 映射"));
  }
  // Unknown keys are refused instead of ignored, so a misspelt option is reported to the user.
  for (const auto& [key, value] : document->items()) {
    if (key == "proxies" || key == "proxy-groups" || key == "rules" || key == "rule-providers" ||
        kFixedKeys.contains(key)) {
      continue;
    }
    bool empty = value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
    // These two features are not supported, but an empty or null section asks for nothing and
    // passes. With content, each gets its own message below.
    if ((key == "sub-rules" || key == "proxy-providers") && empty) {
      continue;
    }
    if (key == "sub-rules") {
      return std::unexpected(std::string("暂不支持 sub-rules"));
    }
    if (key == "proxy-providers") {
      return std::unexpected(std::string("暂不支持 proxy-providers"));
    }
    return std::unexpected("不支持的配置项 " + key);
  }

  RuntimeConfig config;
  // DIRECT and REJECT are built in: they are valid as members and targets, and no node or group
  // may take their names.
  std::set<std::string, std::less<>> names = {"DIRECT", "REJECT"};
  if (auto result = load_proxies(*document, registry, config, names); !result) {
    return std::unexpected(result.error());
  }
  if (auto result = load_groups(*document, config, names); !result) {
    return std::unexpected(result.error());
  }
  // Both loaders have filled names by now, so a member missing from it really does not exist.
  if (auto result = check_group_graph(config, names); !result) {
    return std::unexpected(result.error());
  }
  if (auto result = load_rule_providers(*document, config); !result) {
    return std::unexpected(result.error());
  }
  if (auto result = load_rules(*document, config, names); !result) {
    return std::unexpected(result.error());
  }
  return config;
}

}  // namespace orvalo::helper
