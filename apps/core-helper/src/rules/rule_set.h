// The content of one rule provider (RULE-SET): a set of domains, a list of
// IP networks, or classical rules without targets, read from the provider's
// file (YAML with a `payload` list, or plain text, one entry a line).
// Domain entries: "example.com" matches itself only, "+.example.com" and
// ".example.com" match it and every subdomain, "*.example.com" one level of
// subdomain. Built once when the configuration loads; read-only afterwards.
#pragma once

#include "rules/rule.h"

#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvalo::helper {

bool domain_has_suffix(std::string_view host, std::string_view suffix);

class RuleSet {
 public:
  enum class Behavior { kDomain, kIpcidr, kClassical };

  // `behavior` is "domain", "ipcidr" or "classical"; `format` "yaml" or "text".
  static std::expected<RuleSet, std::string> parse(std::string_view behavior,
                                                   std::string_view format,
                                                   std::string_view content);

  bool matches(const Metadata& metadata) const;
  bool wants_ip() const;
  bool mentions(RuleType type) const;
  std::size_t size() const { return exact_.size() + suffixes_.size() + wildcards_.size() + cidrs_.size() + rules_.size(); }

 private:
  bool add(std::string_view entry, std::string& error);

  Behavior behavior_ = Behavior::kDomain;
  std::unordered_set<std::string> exact_;
  std::unordered_set<std::string> suffixes_;
  std::unordered_set<std::string> wildcards_;
  std::vector<Cidr> cidrs_;
  std::vector<Rule> rules_;
};

}  // namespace orvalo::helper
