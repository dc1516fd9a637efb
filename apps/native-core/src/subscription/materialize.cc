#include "subscription/materialize.h"

#include <array>
#include <unordered_map>
#include <vector>

#include "subscription/download.h"
#include "subscription/limits.h"
#include "subscription/node_filter.h"
#include "subscription/normalize.h"
#include "subscription/yaml_document.h"

// Failures:
//   "订阅超过 8 MiB 限制"         input over 8 MiB
//   "订阅不是 Clash YAML"         not one valid YAML document
//   "订阅必须为完整 Clash 配置"    top value not a mapping
//   "无效的 proxy-providers"      `proxy-providers` not a mapping
//   "订阅 provider 过多"          more than 32 providers
//   "第一版暂不支持 provider override，请由面板输出完整节点参数"   a provider with `override`
//   "仅支持 HTTPS 节点 provider"   provider `type` not `http`
//   "provider 缺少地址"           provider without a string `url`
//   the fetch's own message       provider download failed
//   "节点 provider 格式错误"       provider text is not YAML
//   "节点 provider 缺少 proxies"   provider text has no `proxies` list
//   "订阅节点筛选表达式无效或不受支持"  a filter RE2 does not accept
//   "无效 provider 名称"          provider name not a string
//   "proxies 必须是数组"          top-level `proxies` not a list while nodes must be added
//   "策略组格式错误"              a group entry not a mapping
//   "策略组 proxies 格式错误"      a group's `proxies` not a list when names must be added
//   "策略组 use 格式错误"          a group's `use` not a list
//   "策略组引用了未知 provider"    `use` names an undefined provider
//   "无法展开订阅"                the YAML writer failed
//   "展开后的订阅过大"             output over 8 MiB

namespace orvalo::subscription {
namespace {

constexpr std::array<std::string_view, 3> kIncludeFlags = {"include-all", "include-all-proxies",
                                                           "include-all-providers"};

std::vector<fy_node*> items(fy_node* seq) {
  std::vector<fy_node*> out;
  if (!yaml::is_sequence(seq)) return out;
  out.reserve(static_cast<std::size_t>(fy_node_sequence_item_count(seq)));
  void* iter = nullptr;
  while (fy_node* item = fy_node_sequence_iterate(seq, &iter)) out.push_back(item);
  return out;
}

struct Expansion {
  fy_document* doc = nullptr;
  std::unordered_map<std::string, std::vector<std::string>> provider_nodes;
  std::vector<fy_node*> provider_proxies;  // copies, in the subscription's document
  std::vector<fy_node*> own_proxies;
  std::vector<fy_node*> all_proxies;
  std::unordered_map<std::string, fy_node*> by_name;
  bool provider_proxies_attached = false;

  ~Expansion() {
    // Copies that never reached the document would outlive it otherwise.
    if (!provider_proxies_attached) {
      for (fy_node* node : provider_proxies) yaml::discard(node);
    }
  }
};

std::expected<void, std::string> expand_provider(Expansion& x, fy_node_pair* entry, const Fetch& fetch) {
  fy_node* provider = fy_node_pair_value(entry);
  if (yaml::find_pair(provider, "override") != nullptr) {
    return std::unexpected("第一版暂不支持 provider override，请由面板输出完整节点参数");
  }
  if (text(provider, "type") != "http") return std::unexpected("仅支持 HTTPS 节点 provider");
  auto address = yaml::string_value(yaml::find(provider, "url"));
  if (!address) return std::unexpected("provider 缺少地址");
  auto fetched = fetch(*address);
  if (!fetched) return std::unexpected(fetched.error());
  auto list = yaml::YamlDocument::parse(*fetched);
  if (!list) return std::unexpected("节点 provider 格式错误");
  fy_node* proxies = yaml::find(list->root(), "proxies");
  if (!yaml::is_sequence(proxies)) return std::unexpected("节点 provider 缺少 proxies");
  auto filter = NodeFilter::create(provider);
  if (!filter) return std::unexpected(filter.error());

  std::vector<fy_node*> kept;
  for (fy_node* node : items(proxies)) {
    if (filter->matches(node)) kept.push_back(node);
  }
  auto name = yaml::string_value(fy_node_pair_key(entry));
  if (!name) return std::unexpected("无效 provider 名称");
  auto& names = x.provider_nodes[std::string(*name)];
  for (fy_node* node : kept) {
    if (auto node_name = yaml::string_value(yaml::find(node, "name"))) names.emplace_back(*node_name);
    fy_node* copied = yaml::copy(x.doc, node);
    if (copied == nullptr) return std::unexpected("无法展开订阅");
    x.provider_proxies.push_back(copied);
  }
  return {};
}

// The group's `proxies` list, created empty at the end when missing.
std::expected<fy_node*, std::string> member_list(fy_node* group) {
  if (fy_node_pair* pair = yaml::find_pair(group, "proxies")) {
    fy_node* value = fy_node_pair_value(pair);
    if (!yaml::is_sequence(value)) return std::unexpected("策略组 proxies 格式错误");
    return value;
  }
  fy_node* created = yaml::make_sequence(fy_node_document(group));
  if (!yaml::append(group, "proxies", created)) return std::unexpected("无法展开订阅");
  return created;
}

bool add_member(Expansion& x, fy_node* members, fy_node* node) {
  return yaml::push(members, yaml::copy(x.doc, yaml::find(node, "name")));
}

std::expected<void, std::string> expand_group(Expansion& x, fy_node* group) {
  if (!yaml::is_mapping(group)) return std::unexpected("策略组格式错误");
  const bool all = yaml::is_true(yaml::find(group, "include-all"));
  const bool own = yaml::is_true(yaml::find(group, "include-all-proxies"));
  const bool providers = yaml::is_true(yaml::find(group, "include-all-providers"));
  const bool uses = yaml::find_pair(group, "use") != nullptr;
  if (!all && !own && !providers && !uses) return {};
  auto filter = NodeFilter::create(group);
  if (!filter) return std::unexpected(filter.error());

  if (all || own || providers) {
    std::vector<fy_node*> candidates;
    if (all) {
      candidates = x.all_proxies;
    } else {
      if (own) candidates = x.own_proxies;
      if (providers) candidates.insert(candidates.end(), x.provider_proxies.begin(), x.provider_proxies.end());
    }
    auto members = member_list(group);
    if (!members) return std::unexpected(members.error());
    for (fy_node* node : candidates) {
      if (!yaml::string_value(yaml::find(node, "name")) || !filter->matches(node)) continue;
      if (!add_member(x, *members, node)) return std::unexpected("无法展开订阅");
    }
    for (auto flag : kIncludeFlags) yaml::discard(yaml::take(group, flag));
  }
  if (yaml::find_pair(group, "use") != nullptr) {
    fy_node* use = yaml::take(group, "use");
    std::vector<std::string> collected;
    bool well_formed = yaml::is_sequence(use);
    if (well_formed) {
      for (fy_node* item : items(use)) {
        std::string provider(yaml::string_value(item).value_or(""));
        auto found = x.provider_nodes.find(provider);
        if (found == x.provider_nodes.end()) {
          yaml::discard(use);
          return std::unexpected("策略组引用了未知 provider");
        }
        collected.insert(collected.end(), found->second.begin(), found->second.end());
      }
    }
    yaml::discard(use);
    if (!well_formed) return std::unexpected("策略组 use 格式错误");
    auto members = member_list(group);
    if (!members) return std::unexpected(members.error());
    for (const auto& name : collected) {
      auto node = x.by_name.find(name);
      if (node == x.by_name.end() || !filter->matches(node->second)) continue;
      if (!add_member(x, *members, node->second)) return std::unexpected("无法展开订阅");
    }
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> materialize(std::string_view subscription) {
  return materialize_with(subscription, [](std::string_view address) { return download(address); });
}

std::expected<std::string, std::string> materialize_with(std::string_view subscription, const Fetch& fetch) {
  if (subscription.size() > kMaxSubscriptionBytes) return std::unexpected("订阅超过 8 MiB 限制");
  // The subscription outlives its document; provider lists do not (their
  // nodes are copied in and the fetched text is dropped), so they are copied.
  auto parsed = yaml::YamlDocument::parse(subscription, yaml::YamlDocument::Text::kBorrowed);
  if (!parsed) return std::unexpected("订阅不是 Clash YAML");
  fy_node* root = parsed->root();
  if (!yaml::is_mapping(root)) return std::unexpected("订阅必须为完整 Clash 配置");

  Expansion x;
  x.doc = parsed->get();
  if (yaml::find_pair(root, "proxy-providers") != nullptr) {
    fy_node* providers = yaml::take_swapping_last(root, "proxy-providers");
    // Keep the detached section alive while its entries are read.
    struct Discard {
      fy_node* node;
      ~Discard() { yaml::discard(node); }
    } holder{providers};
    if (!yaml::is_mapping(providers)) return std::unexpected("无效的 proxy-providers");
    if (static_cast<std::size_t>(fy_node_mapping_item_count(providers)) > kMaxProviders) {
      return std::unexpected("订阅 provider 过多");
    }
    void* iter = nullptr;
    while (fy_node_pair* entry = fy_node_mapping_iterate(providers, &iter)) {
      if (auto ok = expand_provider(x, entry, fetch); !ok) return std::unexpected(ok.error());
    }
  }

  x.own_proxies = items(yaml::find(root, "proxies"));
  if (!x.provider_proxies.empty()) {
    fy_node_pair* pair = yaml::find_pair(root, "proxies");
    fy_node* proxies = nullptr;
    if (pair == nullptr) {
      proxies = yaml::make_sequence(x.doc);
      if (!yaml::append(root, "proxies", proxies)) return std::unexpected("无法展开订阅");
    } else {
      proxies = fy_node_pair_value(pair);
      if (!yaml::is_sequence(proxies)) return std::unexpected("proxies 必须是数组");
    }
    x.provider_proxies_attached = true;
    for (fy_node* node : x.provider_proxies) {
      if (!yaml::push(proxies, node)) return std::unexpected("无法展开订阅");
    }
  }
  x.all_proxies = items(yaml::find(root, "proxies"));
  x.by_name.reserve(x.all_proxies.size());
  for (fy_node* node : x.all_proxies) {
    if (auto name = yaml::string_value(yaml::find(node, "name"))) x.by_name.emplace(std::string(*name), node);
  }

  fy_node* groups = yaml::find(root, "proxy-groups");
  for (fy_node* group : items(groups)) {
    if (auto ok = expand_group(x, group); !ok) return std::unexpected(ok.error());
  }

  auto written = parsed->emit();
  if (!written) return std::unexpected("无法展开订阅");
  if (written->size() > kMaxSubscriptionBytes) return std::unexpected("展开后的订阅过大");
  return std::move(*written);
}

}  // namespace orvalo::subscription
