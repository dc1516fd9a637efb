/*
 * Builds the configuration text for the proxy core, and the Profile that describes it, from one
 * subscription. The kept sections are moved under a new root, and every later step edits that tree
 * in place. Providers are rewritten first, then the other sections are screened; nodes are
 * collected before groups because both draw on one set of names and an added group lists the
 * nodes. The fixed core settings go in last and the tree is written once. The first failure ends
 * the call with its message and no partial result.
 */
#include "subscription/normalize.h"

#include <array>
#include <unordered_set>
#include <vector>

#include "subscription/limits.h"
#include "subscription/reject_paths.h"

// Failures, in the order the steps can produce them:
//   "订阅超过 8 MiB 限制"                  input over 8 MiB
//   "订阅不是有效的 Clash YAML 配置"        not one valid YAML document
//   "订阅必须是完整 Clash 配置"             top value not a mapping
//   "无效的 provider 配置"                 a provider entry not a mapping
//   "第一版仅支持 HTTPS provider"          a provider whose `type` is not `http`
//   "provider 缺少 URL"                   a provider without a string `url`
//   "provider 必须使用 HTTPS"              a provider `url` not starting "https://"
//   messages of reject_paths              a local file reference
//   "节点名称为空、保留或重复"              node name or type empty, reserved, repeated
//   "订阅没有可用节点"                      no node and no `proxy-providers`
//   "策略组名称为空或重复"                  group name empty or already used
//   "provider 订阅必须包含可选择的策略组"     no `proxy-groups` and no node
//   "订阅没有可手动选择的出口组"             no `select` group
//   "无法生成运行配置"                      the YAML writer failed
//   "生成的运行配置超过 8 MiB 限制"          output over 8 MiB

namespace orvalo::subscription {
namespace {

using yaml::append;
using yaml::find;
using yaml::make_mapping;
using yaml::make_plain;
using yaml::make_sequence;
using yaml::make_string;
using yaml::push;

// The allow-list. A key not named here is dropped with the old root, and the order here is the
// order in the output. A new section also needs an entry in `kScreenedSections`, unless its
// entries are screened elsewhere as the providers are.
constexpr std::array<std::string_view, 7> kCopiedSections = {
    "proxies", "proxy-groups", "rules", "sub-rules", "rule-providers", "proxy-providers", "sniffer"};
// `rule-providers` and `proxy-providers` are absent because `rewrite_providers` screens their
// entries one by one, leaving out the `path` it is about to replace.
constexpr std::array<std::string_view, 5> kScreenedSections = {"proxies", "proxy-groups", "rules", "sub-rules",
                                                               "sniffer"};
// Compared exactly, case included, and applied to node names. Group names are not held to this
// list, so the added group `Orvalo` is accepted when the output is normalized again.
constexpr std::array<std::string_view, 4> kReservedNames = {"Orvalo", "DIRECT", "REJECT", "GLOBAL"};
constexpr std::string_view kAddedGroup = "Orvalo";

// Private, loopback, link-local, multicast and broadcast ranges that stay outside the tunnel, so
// that local network traffic keeps its normal route.
constexpr std::array<const char*, 11> kRouteExcluded = {
    "0.0.0.0/8",      "10.0.0.0/8",  "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16",
    "224.0.0.0/4",    "255.255.255.255/32", "fc00::/7", "fe80::/10", "ff00::/8"};

bool reserved(std::string_view name) {
  for (auto word : kReservedNames) {
    if (name == word) return true;
  }
  return false;
}

fy_node* string_list(fy_document* doc, std::initializer_list<std::string_view> items) {
  fy_node* seq = make_sequence(doc);
  for (auto item : items) push(seq, make_string(doc, item));
  return seq;
}

fy_node* boolean(fy_document* doc, bool value) { return make_plain(doc, value ? "true" : "false"); }

// Lowercase hex without leading zeros, built from the lowest digit up: 7890 yields 2, d, e, 1,
// each put in front, so "1ed2". Zero needs its own case because the loop would return an empty
// string and break the address built from it.
std::string hex(unsigned value) {
  static const char* digits = "0123456789abcdef";
  if (value == 0) return "0";
  std::string out;
  while (value != 0) {
    out.insert(out.begin(), digits[value & 15]);
    value >>= 4;
  }
  return out;
}

// Both the device name and the IPv6 address derive from the port. Port 7890 gives utun990 (890 +
// 100) and fdfe:ed00:1ed2::1/126; port 0 gives utun100 and fdfe:ed00:0::1/126. A 16-bit port has
// at most four hex digits, so it fits one address group.
fy_node* tun_settings(fy_document* doc, std::uint16_t port, bool tun) {
  fy_node* map = make_mapping(doc);
  append(map, "auto-detect-interface", boolean(doc, true));
  append(map, "auto-route", boolean(doc, true));
  // A device name per controller port keeps parallel cores off each other's
  // interface: utun100 to utun1099.
  append(map, "device", make_string(doc, "utun" + std::to_string(port % 1000 + 100)));
  append(map, "dns-hijack", string_list(doc, {"any:53", "tcp://any:53"}));
  append(map, "enable", boolean(doc, tun));
  append(map, "inet6-address", string_list(doc, {"fdfe:ed00:" + hex(port) + "::1/126"}));
  fy_node* excluded = make_sequence(doc);
  for (const char* range : kRouteExcluded) push(excluded, make_string(doc, range));
  append(map, "route-exclude-address", excluded);
  append(map, "stack", make_string(doc, "mixed"));
  append(map, "strict-route", boolean(doc, false));
  return map;
}

fy_node* dns_settings(fy_document* doc, bool tun) {
  fy_node* map = make_mapping(doc);
  // Plain addresses, because these servers look up the host names of the DNS-over-HTTPS resolvers
  // below and so cannot depend on a name themselves.
  append(map, "default-nameserver", string_list(doc, {"223.5.5.5", "1.1.1.1", "8.8.8.8"}));
  append(map, "enable", boolean(doc, true));
  append(map, "enhanced-mode", make_string(doc, "fake-ip"));
  // Made-up answers come from this range, and connections to them have to enter the tunnel. It
  // must therefore not overlap `kRouteExcluded`.
  append(map, "fake-ip-range", make_string(doc, "198.19.0.1/16"));
  append(map, "ipv6", boolean(doc, true));
  // The standard DNS port is asked for just when the tunnel is on; otherwise the configuration
  // does not claim port 53.
  append(map, "listen", make_string(doc, tun ? "127.0.0.1:53" : "127.0.0.1:0"));
  append(map, "nameserver", string_list(doc, {kResolverByAddress, kResolverByNameA, kResolverByNameB}));
  append(map, "proxy-server-nameserver", string_list(doc, {kResolverByAddress, kResolverByNameA}));
  return map;
}

// None of the keys written here is in `kCopiedSections`. The subscription's own values are gone by
// now, so no key is written twice, and a second run replaces these settings with fresh ones.
bool append_fixed_settings(fy_document* doc, fy_node* out, std::uint16_t port, std::string_view secret, bool tun) {
  bool ok = true;
  ok &= append(out, "unified-delay", boolean(doc, true));
  // Numbers and booleans are made as plain scalars; a quoted string would change their YAML type.
  ok &= append(out, "mixed-port", make_plain(doc, "0"));
  ok &= append(out, "allow-lan", boolean(doc, false));
  ok &= append(out, "bind-address", make_string(doc, "127.0.0.1"));
  ok &= append(out, "mode", make_string(doc, "rule"));
  ok &= append(out, "log-level", make_string(doc, "warning"));
  ok &= append(out, "ipv6", boolean(doc, true));
  ok &= append(out, "external-controller", make_string(doc, "127.0.0.1:" + std::to_string(port)));
  ok &= append(out, "secret", make_string(doc, secret));
  fy_node* profile = make_mapping(doc);
  append(profile, "store-fake-ip", boolean(doc, false));
  append(profile, "store-selected", boolean(doc, false));
  ok &= append(out, "profile", profile);
  ok &= append(out, "tun", tun_settings(doc, port, tun));
  ok &= append(out, "dns", dns_settings(doc, tun));
  return ok;
}

std::expected<void, std::string> rewrite_providers(fy_node* out, std::string_view section) {
  fy_node* providers = find(out, section);
  if (!yaml::is_mapping(providers)) return {};
  fy_document* doc = fy_node_document(out);
  void* iter = nullptr;
  std::size_t index = 0;
  while (fy_node_pair* pair = fy_node_mapping_iterate(providers, &iter)) {
    fy_node* entry = fy_node_pair_value(pair);
    if (!yaml::is_mapping(entry)) return std::unexpected("无效的 provider 配置");
    if (text(entry, "type") != "http") return std::unexpected("第一版仅支持 HTTPS provider");
    auto address = yaml::string_value(find(entry, "url"));
    if (!address) return std::unexpected("provider 缺少 URL");
    if (!address->starts_with("https://")) return std::unexpected("provider 必须使用 HTTPS");
    // The entry's own `path` is left out because it is replaced just below; without the exemption
    // a subscription could fail over a value that is never used.
    if (auto screened = reject_paths_without(entry, "path"); !screened) return screened;
    // The section name keeps the two provider kinds apart and the index keeps entries apart: the
    // second proxy provider gets ./providers/proxy-providers-1.yaml. No text from the subscription
    // enters the path, and the same order gives the same path on a second run.
    std::string path = "./providers/" + std::string(section) + "-" + std::to_string(index) + ".yaml";
    if (!yaml::put(entry, "path", make_string(doc, path))) return std::unexpected("无法生成运行配置");
    ++index;
  }
  return {};
}

// Items that are not strings are skipped. A group without a `proxies` list, such as one fed by
// `use`, gets an empty member list and is still a valid group.
std::vector<std::string> string_members(fy_node* group) {
  std::vector<std::string> members;
  fy_node* proxies = find(group, "proxies");
  if (!yaml::is_sequence(proxies)) return members;
  void* iter = nullptr;
  while (fy_node* item = fy_node_sequence_iterate(proxies, &iter)) {
    if (auto name = yaml::string_value(item)) members.emplace_back(*name);
  }
  return members;
}

}  // namespace

fy_node* key(fy_document* doc, std::string_view name) { return make_string(doc, name); }

// Returns a copy, so the result does not depend on the document. Callers cannot tell a missing
// field from an empty one, and the checks here treat both alike.
std::string text(fy_node* entry, std::string_view field) {
  if (!yaml::is_mapping(entry)) return {};
  auto value = yaml::string_value(find(entry, field));
  return value ? std::string(*value) : std::string();
}

std::expected<Normalized, std::string> normalize(std::string_view subscription, std::uint16_t controller_port,
                                                 std::string_view secret, bool tun) {
  if (subscription.size() > kMaxSubscriptionBytes) return std::unexpected("订阅超过 8 MiB 限制");
  // The text outlives the document: it ends with this call, after the write.
  auto parsed = yaml::YamlDocument::parse(subscription, yaml::YamlDocument::Text::kBorrowed);
  if (!parsed) return std::unexpected("订阅不是有效的 Clash YAML 配置");
  yaml::YamlDocument& document = *parsed;
  fy_document* doc = document.get();
  fy_node* source = document.root();
  if (!yaml::is_mapping(source)) return std::unexpected("订阅必须是完整 Clash 配置");

  // Move the kept sections into a fresh mapping; the rest goes with the old root.
  fy_node* out = make_mapping(doc);
  for (auto section : kCopiedSections) {
    // `find_pair` tells a missing key from a key with a null value, which `take` alone would both
    // report as null.
    if (yaml::find_pair(source, section) == nullptr) continue;
    fy_node* value = yaml::take(source, section);
    // A key written without a value ("rules:") is kept, as null.
    if (value == nullptr) value = make_plain(doc, "~");
    if (!append(out, section, value)) return std::unexpected("无法生成运行配置");
  }
  if (!document.set_root(out)) return std::unexpected("无法生成运行配置");

  for (auto section : {std::string_view("rule-providers"), std::string_view("proxy-providers")}) {
    if (auto rewritten = rewrite_providers(out, section); !rewritten) return std::unexpected(rewritten.error());
  }
  for (auto section : kScreenedSections) {
    if (fy_node* value = find(out, section)) {
      if (auto screened = reject_paths(value); !screened) return std::unexpected(screened.error());
    }
  }

  Normalized result;
  // Shared by nodes and groups: a group may not reuse a node's name, since rules and member lists
  // refer to both by name alone.
  std::unordered_set<std::string> used;
  std::vector<fy_node*> node_names;
  fy_node* proxies = find(out, "proxies");
  if (yaml::is_sequence(proxies)) {
    void* iter = nullptr;
    while (fy_node* entry = fy_node_sequence_iterate(proxies, &iter)) {
      std::string name = text(entry, "name");
      std::string type = text(entry, "type");
      if (name.empty() || type.empty() || reserved(name) || !used.insert(name).second) {
        return std::unexpected("节点名称为空、保留或重复");
      }
      // Built-in outbounds written as proxies keep their name reserved but
      // are not offered as nodes.
      if (type == "dns" || type == "direct" || type == "reject") continue;
      // Pushed together with the Profile node below, so index i means the same node in both lists.
      // The added group relies on this.
      node_names.push_back(find(entry, "name"));
      result.profile.nodes.push_back(Node{std::move(name), std::move(type)});
    }
  }
  const bool has_proxy_providers = yaml::find_pair(out, "proxy-providers") != nullptr;
  // With providers present the nodes may arrive later, so an empty node list is accepted here.
  if (result.profile.nodes.empty() && !has_proxy_providers) return std::unexpected("订阅没有可用节点");

  fy_node* groups = find(out, "proxy-groups");
  if (yaml::is_sequence(groups)) {
    void* iter = nullptr;
    while (fy_node* entry = fy_node_sequence_iterate(groups, &iter)) {
      std::string name = text(entry, "name");
      if (name.empty() || !used.insert(name).second) return std::unexpected("策略组名称为空或重复");
      if (text(entry, "type") == "select") result.profile.groups.push_back(Group{name, string_members(entry)});
    }
  }
  // Tests for the key, not for its content. A subscription with an empty `proxy-groups` gets no
  // added group and fails below for want of a `select` group.
  if (yaml::find_pair(out, "proxy-groups") == nullptr) {
    if (result.profile.nodes.empty()) return std::unexpected("provider 订阅必须包含可选择的策略组");
    fy_node* group = make_mapping(doc);
    append(group, "name", make_string(doc, kAddedGroup));
    fy_node* members = make_sequence(doc);
    Group added{std::string(kAddedGroup), {}};
    for (std::size_t i = 0; i < node_names.size(); ++i) {
      // The name node already belongs to its proxy entry, so the group needs a copy rather than
      // the same node.
      push(members, yaml::copy(doc, node_names[i]));
      added.members.push_back(result.profile.nodes[i].name);
    }
    append(group, "proxies", members);
    append(group, "type", make_string(doc, "select"));
    fy_node* list = make_sequence(doc);
    push(list, group);
    if (!append(out, "proxy-groups", list)) return std::unexpected("无法生成运行配置");
    result.profile.groups.push_back(std::move(added));
  }
  if (result.profile.groups.empty()) return std::unexpected("订阅没有可手动选择的出口组");

  if (yaml::find_pair(out, "rules") == nullptr) {
    fy_node* rules = make_sequence(doc);
    // Sends all traffic to the first `select` group in document order, for example "MATCH,Orvalo"
    // when the group was added above. This must follow the check that `groups` is not empty,
    // because `front` needs an element.
    push(rules, make_string(doc, "MATCH," + result.profile.groups.front().name));
    if (!append(out, "rules", rules)) return std::unexpected("无法生成运行配置");
  }
  if (!append_fixed_settings(doc, out, controller_port, secret, tun)) return std::unexpected("无法生成运行配置");

  auto written = document.emit();
  if (!written) return std::unexpected("无法生成运行配置");
  // An input just under the limit can grow past it through the added settings, and the output has
  // to be loadable as an input again.
  if (written->size() > kMaxSubscriptionBytes) return std::unexpected("生成的运行配置超过 8 MiB 限制");
  result.config = std::move(*written);
  return result;
}

}  // namespace orvalo::subscription
