// What a loaded subscription offers: its usable nodes and the groups in
// which the user may choose an exit node.
//
// Plain values, copied freely; no locking. The configuration generator builds
// them, the Snapshot carries them, the cache stores them. JSON form: a Profile
// is {"nodes": [...], "groups": [...]}, a Node {"name", "kind"}, a Group
// {"name", "members"}, keys in that order. Reading back requires every key and
// drops unknown ones.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/json.h"

namespace orvalo {

struct Node {
  std::string name;  // unique within the subscription
  std::string kind;  // the proxy's `type` exactly as written
  bool operator==(const Node&) const = default;
};

struct Group {
  std::string name;
  std::vector<std::string> members;  // string items of the group's `proxies`, in order
  bool operator==(const Group&) const = default;
};

struct Profile {
  std::vector<Node> nodes;    // in the order of the subscription's `proxies`
  std::vector<Group> groups;  // selectable groups; the first is the MATCH target
  bool operator==(const Profile&) const = default;
};

Json to_json(const Node& node);
Json to_json(const Group& group);
Json to_json(const Profile& profile);

// Readers: the error names the first missing or mistyped key; callers that
// face users replace it by their own message.
std::expected<Node, std::string> node_from_json(const Json& value);
std::expected<Group, std::string> group_from_json(const Json& value);
std::expected<Profile, std::string> profile_from_json(const Json& value);

}  // namespace orvalo
