// Routing rules: the text form of the runtime configuration's `rules`
// ("DOMAIN-SUFFIX,example.com,Proxy", "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
// "AND,((NETWORK,udp),(DST-PORT,53)),REJECT", "MATCH,Proxy"), parsed once at
// load into Rule values, and the metadata a connection is matched with.
// Parsing is pure; a RuleSet referenced by RULE-SET is bound after parsing
// by the caller (the rule engine). Threads: built on the loading thread, then
// read-only on the io_context thread.
#pragma once

#include "rules/cidr.h"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace re2 {
class RE2;
}

namespace orvalo::helper {

class RuleSet;

struct Metadata {
  std::string network = "tcp";  // "tcp" or "udp"
  std::string host;             // lower-case domain, empty for an IP destination
  std::optional<asio::ip::address> destination_ip;
  std::uint16_t destination_port = 0;
  std::optional<asio::ip::address> source_ip;
  std::uint16_t source_port = 0;
  std::string process;  // executable name when known
  // Our side of the client's connection (for the process lookup).
  std::optional<asio::ip::address> inbound_ip;
  std::uint16_t inbound_port = 0;
};

enum class RuleType {
  kDomain,
  kDomainSuffix,
  kDomainKeyword,
  kDomainRegex,
  kIpCidr,
  kSrcIpCidr,
  kDstPort,
  kSrcPort,
  kNetwork,
  kProcessName,
  kGeoip,
  kRuleSet,
  kAnd,
  kOr,
  kNot,
  kMatch,
};

struct PortRange {
  std::uint16_t low = 0;
  std::uint16_t high = 0;
};

struct Rule {
  RuleType type = RuleType::kMatch;
  std::string type_name;  // as written, upper-case ("DOMAIN-SUFFIX")
  std::string payload;    // as written
  std::string target;     // empty for the parts of a logic rule or a rule-set line
  bool no_resolve = false;

  std::string text_value;  // lower-cased domain, keyword, country, network or process
  std::optional<Cidr> cidr;
  std::vector<PortRange> ports;
  std::shared_ptr<re2::RE2> regex;
  std::vector<Rule> children;
  std::shared_ptr<const RuleSet> rule_set;  // bound by the engine for RULE-SET

  // Whether matching may need the destination's IP (resolving a domain).
  bool wants_ip() const;
  // Whether this rule, a part of it, or its rule set uses `type`.
  bool mentions(RuleType type) const;
  // Matches against what `metadata` holds; an IP rule without an IP is false.
  bool matches(const Metadata& metadata) const;
};

// Parses one rule. With `with_target` false (logic parts, classical rule-set
// lines) no target is read. Errors name the rule.
std::expected<Rule, std::string> parse_rule(std::string_view text, bool with_target = true);

// Parses "80", "80-90" and "80/443/1000-2000".
std::expected<std::vector<PortRange>, std::string> parse_ports(std::string_view text);

}  // namespace orvalo::helper
