// configuration of node_link.h: link or mapping in, one-node runtime
// configuration out.
#include <cctype>

#include "node_link/node_link.h"
#include "node_link/share_link.h"
#include "subscription/normalize.h"
#include "subscription/yaml_document.h"

namespace orvalo::node_link {
namespace {

constexpr const char* kInvalid = "Invalid proxy configuration";

fy_node* to_yaml(fy_document* doc, const nlohmann::json& value) {
  using namespace orvalo::yaml;
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      fy_node* map = make_mapping(doc);
      for (const auto& [key, item] : value.items()) {
        if (!append(map, key, to_yaml(doc, item))) return nullptr;
      }
      return map;
    }
    case nlohmann::json::value_t::array: {
      fy_node* seq = make_sequence(doc);
      for (const auto& item : value) {
        if (!push(seq, to_yaml(doc, item))) return nullptr;
      }
      return seq;
    }
    case nlohmann::json::value_t::string:
      return make_string(doc, value.get_ref<const std::string&>());
    case nlohmann::json::value_t::null:
      return make_plain(doc, "null");
    default:  // numbers and booleans
      return make_plain(doc, value.dump());
  }
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool looks_like_link(std::string_view text) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return false;
  for (char c : text.substr(0, sep)) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Wraps the proxy (a node of `doc`, unattached) into the one-node document
// and runs the configuration generator over it.
std::expected<std::string, std::string> finish(yaml::YamlDocument& document, fy_node* proxy) {
  using namespace orvalo::yaml;
  fy_document* doc = document.get();
  if (!put(proxy, "name", make_string(doc, kProxyName))) return std::unexpected(kInvalid);
  fy_node* root = make_mapping(doc);
  fy_node* proxies = make_sequence(doc);
  push(proxies, proxy);
  append(root, "proxies", proxies);
  fy_node* group = make_mapping(doc);
  append(group, "name", make_string(doc, kGroupName));
  append(group, "type", make_string(doc, "select"));
  fy_node* members = make_sequence(doc);
  push(members, make_string(doc, kProxyName));
  append(group, "proxies", members);
  fy_node* groups = make_sequence(doc);
  push(groups, group);
  append(root, "proxy-groups", groups);
  fy_node* rules = make_sequence(doc);
  push(rules, make_string(doc, std::string("MATCH,") + kGroupName));
  append(root, "rules", rules);
  if (!document.set_root(root)) return std::unexpected(kInvalid);
  auto text = document.emit();
  if (!text) return std::unexpected(kInvalid);
  auto normalized = subscription::normalize(*text, 0, subscription::kWorkerPlaceholderSecret, false);
  if (!normalized) return std::unexpected(kInvalid);
  return std::move(normalized->config);
}

std::expected<std::string, std::string> from_link_proxy(nlohmann::json proxy) {
  // The name takes its sorted place like every other key of a link's proxy.
  proxy["name"] = kProxyName;
  auto document = yaml::YamlDocument::empty();
  if (document.get() == nullptr) return std::unexpected(kInvalid);
  fy_node* node = to_yaml(document.get(), proxy);
  if (node == nullptr) return std::unexpected(kInvalid);
  return finish(document, node);
}

std::expected<std::string, std::string> from_mapping(std::string_view text) {
  auto document = yaml::YamlDocument::parse(text);
  if (!document) return std::unexpected(kInvalid);
  fy_node* root = document->root();
  fy_node* proxy = nullptr;
  if (yaml::find_pair(root, "proxies") != nullptr) {
    fy_node* list = yaml::find(root, "proxies");
    if (!yaml::is_sequence(list)) return std::unexpected(kInvalid);
    if (fy_node_sequence_item_count(list) != 1) return std::unexpected("Exactly one internal proxy is required");
    fy_node* entry = fy_node_sequence_get_by_index(list, 0);
    proxy = fy_node_sequence_remove(list, entry);
  } else {
    proxy = root;
    if (proxy != nullptr && yaml::is_mapping(proxy)) {
      // Detach the root so it can move into the new document body.
      proxy = yaml::copy(document->get(), root);
    }
  }
  if (!yaml::is_mapping(proxy)) {
    if (proxy != nullptr && proxy != root) yaml::discard(proxy);
    return std::unexpected(kInvalid);
  }
  return finish(*document, proxy);
}

}  // namespace

std::expected<std::string, std::string> configuration(std::string_view input) {
  if (input.size() > kMaxInputBytes) return std::unexpected(kInvalid);
  std::string_view text = trim(input);
  if (text.starts_with("vmess://")) {
    auto proxy = vmess_proxy(text);
    if (!proxy) return std::unexpected(proxy.error());
    return from_link_proxy(std::move(*proxy));
  }
  if (looks_like_link(text)) {
    auto proxy = url_proxy(text);
    if (!proxy) return std::unexpected(proxy.error());
    return from_link_proxy(std::move(*proxy));
  }
  return from_mapping(text);
}

}  // namespace orvalo::node_link
