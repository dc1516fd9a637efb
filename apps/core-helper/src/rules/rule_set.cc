/*
 * Loads a provider's entries and answers whether a connection matches any of them. RuleSet::parse
 * settles the behavior first, because add stores entries according to it: domains in three hash
 * sets, networks in cidrs_, rules in rules_. matches then searches the containers that behavior
 * fills, handing classical entries to Rule::matches. Loading is all or nothing: the first bad
 * entry discards the set and returns its error.
 */
#include "rules/rule_set.h"

#include "config/yaml_json.h"

#include <algorithm>

namespace orvalo::helper {

// The dot test keeps the match on a label boundary: "example.com" accepts "a.example.com" but not
// "myexample.com". The size test must come first, or the index could wrap below zero.
bool domain_has_suffix(std::string_view host, std::string_view suffix) {
  if (host == suffix) {
    return true;
  }
  return host.size() > suffix.size() && host.ends_with(suffix) &&
         host[host.size() - suffix.size() - 1] == '.';
}

namespace {

// Strips quotes along with blanks and carriage returns, then lower-cases, because the hash lookups
// against metadata.host are exact.
std::string clean(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r'\"");
  if (begin == std::string_view::npos) {
    return {};
  }
  auto end = text.find_last_not_of(" \t\r'\"");
  std::string out(text.substr(begin, end - begin + 1));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::expected<RuleSet, std::string> RuleSet::parse(std::string_view behavior,
                                                   std::string_view format,
                                                   std::string_view content) {
  RuleSet set;
  if (behavior == "domain") {
    set.behavior_ = Behavior::kDomain;
  } else if (behavior == "ipcidr") {
    set.behavior_ = Behavior::kIpcidr;
  } else if (behavior == "classical") {
    set.behavior_ = Behavior::kClassical;
  } else {
    return std::unexpected("规则集的 behavior 无效: " + std::string(behavior));
  }
  std::vector<std::string> entries;
  if (format == "text") {
    std::size_t start = 0;
    // Using <= gives empty content, or content ending in a newline, one last empty pass; the blank
    // line is dropped and the npos test ends the loop.
    while (start <= content.size()) {
      auto end = content.find('\n', start);
      auto line = content.substr(start, end == std::string_view::npos ? end : end - start);
      auto first = line.find_first_not_of(" \t\r");
      // Skips blank lines and whole-line comments; a '#' further along stays part of the entry.
      if (first != std::string_view::npos && line[first] != '#') {
        entries.emplace_back(line);
      }
      if (end == std::string_view::npos) {
        break;
      }
      start = end + 1;
    }
  } else if (format == "yaml" || format.empty()) {
    auto document = yaml_to_json(content);
    if (!document || !document->is_object() || !document->contains("payload") ||
        !(*document)["payload"].is_array()) {
      return std::unexpected(std::string("规则集文件不是有效的 YAML payload 列表"));
    }
    for (const auto& item : (*document)["payload"]) {
      if (!item.is_string()) {
        return std::unexpected(std::string("规则集的条目必须是字符串"));
      }
      entries.push_back(item.get<std::string>());
    }
  } else {
    return std::unexpected("规则集的 format 无效: " + std::string(format));
  }
  for (const auto& entry : entries) {
    std::string error;
    if (!set.add(entry, error)) {
      return std::unexpected(error);
    }
  }
  return set;
}

bool RuleSet::add(std::string_view raw, std::string& error) {
  switch (behavior_) {
    case Behavior::kDomain: {
      std::string entry = clean(raw);
      if (entry.empty()) {
        // An entry that is empty after cleaning counts as success, so it is skipped and does not
        // fail the set.
        return true;
      }
      // Stored without its marker: "+.example.com" goes in as "example.com". Wildcards need a set
      // of their own because matches tests them against one parent only.
      if (entry.starts_with("+.")) {
        suffixes_.insert(entry.substr(2));
      } else if (entry.starts_with(".")) {
        suffixes_.insert(entry.substr(1));
      } else if (entry.starts_with("*.")) {
        wildcards_.insert(entry.substr(2));
      } else {
        exact_.insert(entry);
      }
      return true;
    }
    case Behavior::kIpcidr: {
      std::string entry = clean(raw);
      if (entry.empty()) {
        return true;
      }
      auto cidr = Cidr::parse(entry);
      if (!cidr) {
        error = "规则集的地址段无效: " + entry;
        return false;
      }
      cidrs_.push_back(*cidr);
      return true;
    }
    case Behavior::kClassical: {
      // No target is expected, so "DOMAIN,a.com,Proxy" fails with "Proxy" taken for an option.
      auto rule = parse_rule(raw, false);
      if (!rule) {
        error = rule.error();
        return false;
      }
      // parse_rule already refuses RULE-SET inside logic rules, so sets cannot nest and the calls
      // between Rule and RuleSet end.
      if (rule->type == RuleType::kRuleSet) {
        error = "规则集中不能再引用规则集";
        return false;
      }
      rules_.push_back(std::move(*rule));
      return true;
    }
  }
  return true;
}

bool RuleSet::matches(const Metadata& metadata) const {
  switch (behavior_) {
    case Behavior::kDomain: {
      if (metadata.host.empty()) {
        return false;
      }
      if (exact_.contains(metadata.host)) {
        return true;
      }
      // Walk the host's suffixes: a.b.example.com, b.example.com, example.com ...
      std::string_view rest(metadata.host);
      // Wildcards are tried on the first step only. For a.b.example.com that tests
      // "b.example.com", so "*.example.com" matches b.example.com but not the deeper name. The
      // work grows with the host's labels, not with the size of the set.
      bool first = true;
      for (;;) {
        if (suffixes_.contains(std::string(rest))) {
          return true;
        }
        auto dot = rest.find('.');
        if (dot == std::string_view::npos) {
          return false;
        }
        auto parent = rest.substr(dot + 1);
        if (first && wildcards_.contains(std::string(parent))) {
          return true;
        }
        first = false;
        rest = parent;
      }
    }
    case Behavior::kIpcidr:
      return metadata.destination_ip &&
             std::any_of(cidrs_.begin(), cidrs_.end(), [&](const Cidr& cidr) {
               return cidr.contains(*metadata.destination_ip);
             });
    case Behavior::kClassical:
      return std::any_of(rules_.begin(), rules_.end(),
                         [&](const Rule& rule) { return rule.matches(metadata); });
  }
  return false;
}

bool RuleSet::mentions(RuleType type) const {
  // Only classical sets fill rules_, so the other behaviors answer false.
  return std::any_of(rules_.begin(), rules_.end(), [type](const Rule& rule) { return rule.mentions(type); });
}

bool RuleSet::wants_ip() const {
  // Networks are compared with the destination IP alone, so this holds even for an empty set.
  if (behavior_ == Behavior::kIpcidr) {
    return true;
  }
  if (behavior_ == Behavior::kClassical) {
    return std::any_of(rules_.begin(), rules_.end(), [](const Rule& rule) { return rule.wants_ip(); });
  }
  return false;
}

}  // namespace orvalo::helper
