// The node filter of a proxy provider or a group.
//
// Built from one YAML mapping: `filter` (keep names it matches),
// `exclude-filter` (drop names it matches), both regular expressions in RE2
// syntax searched anywhere in the name, and `exclude-type` ("ss | vmess":
// drop nodes of these exact types). A key that is absent or not a string sets
// no condition. RE2 runs in linear time, so a hostile expression cannot stall
// the expansion; what RE2 does not accept (back-references, look-around) is
// refused with "订阅节点筛选表达式无效或不受支持".
//
// Immutable once built; `matches` may be called from any thread.
#pragma once

#include <re2/re2.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "subscription/yaml_document.h"

namespace orvalo::subscription {

class NodeFilter {
 public:
  static std::expected<NodeFilter, std::string> create(fy_node* mapping);

  // False when a filter is set and finds nothing in the node's name, when an
  // exclude filter finds something, or when the node's `type` is an excluded
  // type; true otherwise. A missing or non-string name counts as "".
  bool matches(fy_node* node) const;

  const std::vector<std::string>& exclude_types() const { return exclude_types_; }

 private:
  std::shared_ptr<const re2::RE2> filter_;
  std::shared_ptr<const re2::RE2> exclude_filter_;
  std::vector<std::string> exclude_types_;
};

}  // namespace orvalo::subscription
