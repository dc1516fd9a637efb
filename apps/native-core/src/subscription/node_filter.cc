/*
 * Turns the filter keys of one YAML mapping into a reusable test for nodes. All parsing happens in
 * `create`, so a bad expression is reported once, before any node is looked at, and `matches`
 * cannot fail. The conditions are independent: a node has to pass each one that is set.
 */
#include "subscription/node_filter.h"

#include "subscription/normalize.h"

namespace orvalo::subscription {
namespace {

constexpr const char* kBadFilter = "订阅节点筛选表达式无效或不受支持";
// Filters are short; a huge one is a sign of abuse and would cost memory.
constexpr int kMaxProgramMemory = 8 << 20;

// Three outcomes: a null pointer means the field sets no condition, a non-null pointer is a usable
// expression, and an error carries the user message.
std::expected<std::shared_ptr<const re2::RE2>, std::string> compile(fy_node* mapping, std::string_view field) {
  auto pattern = yaml::string_value(yaml::find(mapping, field));
  if (!pattern) return std::shared_ptr<const re2::RE2>();
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kMaxProgramMemory);
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern->data(), pattern->size()), options);
  if (!re->ok()) return std::unexpected(kBadFilter);
  return re;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::expected<NodeFilter, std::string> NodeFilter::create(fy_node* mapping) {
  NodeFilter filter;
  auto keep = compile(mapping, "filter");
  if (!keep) return std::unexpected(keep.error());
  auto drop = compile(mapping, "exclude-filter");
  if (!drop) return std::unexpected(drop.error());
  filter.filter_ = std::move(*keep);
  filter.exclude_filter_ = std::move(*drop);
  if (auto types = yaml::string_value(yaml::find(mapping, "exclude-type"))) {
    // Splits on `|` and trims each piece. "ss | vmess" gives "ss " and then " vmess", stored as
    // "ss" and "vmess"; the last piece has no bar after it and ends the loop.
    std::string_view rest = *types;
    while (true) {
      std::size_t bar = rest.find('|');
      filter.exclude_types_.emplace_back(trim(rest.substr(0, bar)));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }
  return filter;
}

bool NodeFilter::matches(fy_node* node) const {
  std::string name = text(node, "name");
  if (filter_ && !re2::RE2::PartialMatch(name, *filter_)) return false;
  if (exclude_filter_ && re2::RE2::PartialMatch(name, *exclude_filter_)) return false;
  if (!exclude_types_.empty()) {
    // A node without a string `type` is not dropped by type.
    if (auto type = yaml::string_value(yaml::find(node, "type"))) {
      for (const auto& excluded : exclude_types_) {
        if (*type == excluded) return false;
      }
    }
  }
  return true;
}

}  // namespace orvalo::subscription
