#include "shell/commands/core_arguments.h"

#include <algorithm>

namespace orvalo::shell {
namespace {

const nlohmann::ordered_json* value_at(const nlohmann::ordered_json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string string_arg(const nlohmann::ordered_json& args, std::string_view key) {
  const nlohmann::ordered_json* value = value_at(args, key);
  if (value == nullptr || !value->is_string()) return "";
  return value->get<std::string>();
}

bool flag_arg(const nlohmann::ordered_json& args, std::string_view key) {
  const nlohmann::ordered_json* value = value_at(args, key);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == "true";
}

std::optional<std::string> probe_id_arg(const nlohmann::ordered_json& args) {
  const nlohmann::ordered_json* value = value_at(args, "id");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& id = value->get_ref<const std::string&>();
  if (id.empty() || id.size() > 128) return std::nullopt;
  const bool allowed = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!allowed) return std::nullopt;
  return id;
}

std::optional<std::vector<std::string>> probe_nodes_arg(const nlohmann::ordered_json& args) {
  const nlohmann::ordered_json* value = value_at(args, "nodes");
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> nodes;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    nodes.push_back(item.get<std::string>());
  }
  return nodes;
}

std::string single_probe_id(std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return "single-" + std::to_string(since < 0 ? 0 : since);
}

}  // namespace orvalo::shell
