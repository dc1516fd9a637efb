#include "groups/policy_table.h"

#include "outbound/basic_outbounds.h"

#include <algorithm>
#include <functional>
#include <set>

namespace orvalo::helper {

PolicyTable::PolicyTable(const RuntimeConfig& config) {
  outbounds_["DIRECT"] = make_direct();
  outbounds_["REJECT"] = make_reject();
  for (const auto& proxy : config.proxies) {
    outbounds_[proxy.name] = proxy.outbound;
  }
  for (const auto& group : config.groups) {
    groups_[group.name] = GroupState{group};
    group_order_.push_back(group.name);
  }
}

bool PolicyTable::contains(std::string_view name) const {
  return outbounds_.contains(name) || groups_.contains(name);
}

bool PolicyTable::is_group(std::string_view name) const { return groups_.contains(name); }

std::string PolicyTable::first_group() const {
  return group_order_.empty() ? std::string() : group_order_.front();
}

std::expected<void, std::string> PolicyTable::select(std::string_view group,
                                                     std::string_view member) {
  auto found = groups_.find(group);
  if (found == groups_.end()) {
    return std::unexpected("策略组不存在: " + std::string(group));
  }
  auto& state = found->second;
  if (state.spec.type != "select") {
    return std::unexpected("策略组 " + std::string(group) + " 不能手动选择");
  }
  auto position = std::find(state.spec.members.begin(), state.spec.members.end(), member);
  if (position == state.spec.members.end()) {
    return std::unexpected("节点 " + std::string(member) + " 不是策略组 " + std::string(group) +
                           " 的成员");
  }
  state.selected = static_cast<std::size_t>(position - state.spec.members.begin());
  return {};
}

std::string PolicyTable::current(std::string_view group) const {
  auto found = groups_.find(group);
  if (found == groups_.end() || found->second.spec.members.empty()) {
    return {};
  }
  const auto& state = found->second;
  return state.spec.members[std::min(state.selected, state.spec.members.size() - 1)];
}

std::optional<unsigned> PolicyTable::known_delay(const std::string& name, int depth) const {
  if (depth > 32) {
    return std::nullopt;
  }
  if (auto group = groups_.find(name); group != groups_.end()) {
    return known_delay(current(name), depth + 1);
  }
  auto health = health_.find(name);
  if (health == health_.end()) {
    return std::nullopt;
  }
  return health->second.delay;
}

bool PolicyTable::alive(const std::string& name, int depth) const {
  if (depth > 32) {
    return false;
  }
  if (auto group = groups_.find(name); group != groups_.end()) {
    const auto& members = group->second.spec.members;
    return std::any_of(members.begin(), members.end(),
                       [&](const std::string& member) { return alive(member, depth + 1); });
  }
  auto health = health_.find(name);
  // Untested nodes count as alive until a check says otherwise.
  return health == health_.end() || !health->second.tested || health->second.delay.has_value();
}

void PolicyTable::reevaluate(GroupState& group) {
  const auto& members = group.spec.members;
  if (group.spec.type == "url-test") {
    std::optional<std::size_t> best;
    std::optional<unsigned> best_delay;
    for (std::size_t i = 0; i < members.size(); ++i) {
      auto delay = known_delay(members[i], 0);
      if (delay && (!best_delay || *delay < *best_delay)) {
        best = i;
        best_delay = delay;
      }
    }
    if (!best) {
      return;
    }
    auto current_delay = known_delay(members[group.selected], 0);
    // Stay on the current member unless the best one is clearly faster.
    if (!current_delay || *best_delay + group.spec.tolerance_ms < *current_delay) {
      group.selected = *best;
    }
  } else if (group.spec.type == "fallback") {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (alive(members[i], 0)) {
        group.selected = i;
        return;
      }
    }
    group.selected = 0;
  }
}

void PolicyTable::record_delay(std::string_view node, std::optional<unsigned> delay) {
  health_[std::string(node)] = Health{true, delay};
  for (const auto& name : group_order_) {
    reevaluate(groups_.at(name));
  }
}

std::size_t PolicyTable::preferred(const GroupState& group, const Metadata* metadata) {
  if (group.spec.type != "load-balance") {
    return group.selected;
  }
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < group.spec.members.size(); ++i) {
    if (alive(group.spec.members[i], 0)) {
      candidates.push_back(i);
    }
  }
  if (candidates.empty()) {
    return 0;
  }
  if (group.spec.strategy == "round-robin") {
    auto& state = groups_.at(group.spec.name);
    return candidates[state.round_robin++ % candidates.size()];
  }
  std::string key;
  if (metadata != nullptr) {
    key = !metadata->host.empty() ? metadata->host
          : metadata->destination_ip ? metadata->destination_ip->to_string()
                                     : std::string();
    if (group.spec.strategy == "sticky-sessions" && metadata->source_ip) {
      key += "|" + metadata->source_ip->to_string();
    }
  }
  return candidates[std::hash<std::string>{}(key) % candidates.size()];
}

std::optional<Route> PolicyTable::route(std::string_view name, const Metadata& metadata) {
  Route route;
  std::string current_name(name);
  for (int depth = 0; depth < 64; ++depth) {
    route.chain.push_back(current_name);
    if (auto outbound = outbounds_.find(current_name); outbound != outbounds_.end()) {
      route.outbound = outbound->second;
      return route;
    }
    auto group = groups_.find(current_name);
    if (group == groups_.end() || group->second.spec.members.empty()) {
      return std::nullopt;
    }
    current_name = group->second.spec.members[preferred(group->second, &metadata)];
  }
  return std::nullopt;
}

std::vector<const GroupSpec*> PolicyTable::checked_groups() const {
  std::vector<const GroupSpec*> out;
  for (const auto& name : group_order_) {
    const auto& spec = groups_.at(name).spec;
    if (spec.type != "select") {
      out.push_back(&spec);
    }
  }
  return out;
}

std::vector<std::string> PolicyTable::leaf_nodes(std::string_view group) const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::function<void(const std::string&, int)> walk = [&](const std::string& name, int depth) {
    if (depth > 32 || !seen.insert(name).second) {
      return;
    }
    if (auto found = groups_.find(name); found != groups_.end()) {
      for (const auto& member : found->second.spec.members) {
        walk(member, depth + 1);
      }
    } else if (name != "DIRECT" && name != "REJECT") {
      out.push_back(name);
    }
  };
  walk(std::string(group), 0);
  return out;
}

}  // namespace orvalo::helper
