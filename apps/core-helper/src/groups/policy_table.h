// Policies by name: the built-ins DIRECT and REJECT, every node of
// `proxies`, and every group of `proxy-groups` with its live state (the
// selected member of a select group, the member a url-test or fallback group
// currently prefers from the latest health checks, the spread of a
// load-balance group). `route` walks nested groups down to one outbound and
// records the names passed on the way (the connection's chain).
// Owned by the session; used on the io_context thread only.
#pragma once

#include "config/runtime_config.h"
#include "outbound/outbound.h"
#include "rules/rule.h"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvalo::helper {

struct Route {
  OutboundPtr outbound;
  std::vector<std::string> chain;  // from the first policy down to the node
};

class PolicyTable {
 public:
  explicit PolicyTable(const RuntimeConfig& config);

  bool contains(std::string_view name) const;
  bool is_group(std::string_view name) const;
  // The first group's name ("" without groups).
  std::string first_group() const;

  // Chooses `member` in select group `group`.
  std::expected<void, std::string> select(std::string_view group, std::string_view member);
  // The member a group would use now.
  std::string current(std::string_view group) const;

  std::optional<Route> route(std::string_view name, const Metadata& metadata);

  // Latest health-check result of a node (nothing: it failed).
  void record_delay(std::string_view node, std::optional<unsigned> delay);
  // Groups whose choice depends on health checks, with the nodes they test.
  std::vector<const GroupSpec*> checked_groups() const;
  // Every node reachable from `group` (members and nested members).
  std::vector<std::string> leaf_nodes(std::string_view group) const;

 private:
  struct GroupState {
    GroupSpec spec;
    std::size_t selected = 0;
    std::size_t round_robin = 0;
  };
  struct Health {
    bool tested = false;
    std::optional<unsigned> delay;
  };

  std::optional<unsigned> known_delay(const std::string& name, int depth) const;
  bool alive(const std::string& name, int depth) const;
  std::size_t preferred(const GroupState& group, const Metadata* metadata);
  void reevaluate(GroupState& group);

  std::map<std::string, OutboundPtr, std::less<>> outbounds_;
  std::map<std::string, GroupState, std::less<>> groups_;
  std::vector<std::string> group_order_;
  std::map<std::string, Health, std::less<>> health_;
};

}  // namespace orvalo::helper
