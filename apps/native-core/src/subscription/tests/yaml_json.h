// Test helper: a YAML text as ordered JSON, so tests can compare whole values
// and key order. Strings, booleans, null and numbers follow the YAML layer's
// own reading of scalars.
#pragma once

#include <nlohmann/json.hpp>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "subscription/yaml_document.h"

namespace orvalo::subscription::testing_support {

inline nlohmann::ordered_json node_json(fy_node* node) {
  using nlohmann::ordered_json;
  if (node == nullptr) return nullptr;
  if (yaml::is_mapping(node)) {
    ordered_json out = ordered_json::object();
    void* iter = nullptr;
    while (fy_node_pair* pair = fy_node_mapping_iterate(node, &iter)) {
      out[std::string(yaml::scalar_text(fy_node_pair_key(pair)))] = node_json(fy_node_pair_value(pair));
    }
    return out;
  }
  if (yaml::is_sequence(node)) {
    ordered_json out = ordered_json::array();
    void* iter = nullptr;
    while (fy_node* item = fy_node_sequence_iterate(node, &iter)) out.push_back(node_json(item));
    return out;
  }
  std::string_view text = yaml::scalar_text(node);
  if (yaml::is_string(node)) return std::string(text);
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  long long integer = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), integer);
  if (ec == std::errc() && end == text.data() + text.size()) return integer;
  return std::stod(std::string(text));
}

inline std::optional<nlohmann::ordered_json> yaml_json(std::string_view text) {
  auto doc = yaml::YamlDocument::parse(text);
  if (!doc) return std::nullopt;
  return node_json(doc->root());
}

}  // namespace orvalo::subscription::testing_support
