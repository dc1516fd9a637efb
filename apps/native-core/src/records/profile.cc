#include "records/profile.h"

namespace orvalo {
namespace {

std::unexpected<std::string> bad(std::string_view record, std::string_view key) {
  return std::unexpected(std::string(record) + ": missing or mistyped key " + std::string(key));
}

}  // namespace

Json to_json(const Node& node) {
  Json out = Json::object();
  out["name"] = node.name;
  out["kind"] = node.kind;
  return out;
}

Json to_json(const Group& group) {
  Json out = Json::object();
  out["name"] = group.name;
  out["members"] = group.members;
  return out;
}

Json to_json(const Profile& profile) {
  Json nodes = Json::array();
  for (const auto& node : profile.nodes) nodes.push_back(to_json(node));
  Json groups = Json::array();
  for (const auto& group : profile.groups) groups.push_back(to_json(group));
  Json out = Json::object();
  out["nodes"] = std::move(nodes);
  out["groups"] = std::move(groups);
  return out;
}

std::expected<Node, std::string> node_from_json(const Json& value) {
  auto name = base::read_string(value, "name");
  if (!name) return bad("node", "name");
  auto kind = base::read_string(value, "kind");
  if (!kind) return bad("node", "kind");
  return Node{std::move(*name), std::move(*kind)};
}

std::expected<Group, std::string> group_from_json(const Json& value) {
  auto name = base::read_string(value, "name");
  if (!name) return bad("group", "name");
  const Json* members = base::member(value, "members");
  if (members == nullptr || !members->is_array()) return bad("group", "members");
  Group group{std::move(*name), {}};
  for (const auto& item : *members) {
    if (!item.is_string()) return bad("group", "members");
    group.members.push_back(item.get<std::string>());
  }
  return group;
}

std::expected<Profile, std::string> profile_from_json(const Json& value) {
  const Json* nodes = base::member(value, "nodes");
  if (nodes == nullptr || !nodes->is_array()) return bad("profile", "nodes");
  const Json* groups = base::member(value, "groups");
  if (groups == nullptr || !groups->is_array()) return bad("profile", "groups");
  Profile profile;
  for (const auto& item : *nodes) {
    auto node = node_from_json(item);
    if (!node) return std::unexpected(node.error());
    profile.nodes.push_back(std::move(*node));
  }
  for (const auto& item : *groups) {
    auto group = group_from_json(item);
    if (!group) return std::unexpected(group.error());
    profile.groups.push_back(std::move(*group));
  }
  return profile;
}

}  // namespace orvalo
