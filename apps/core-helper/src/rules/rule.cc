/*
 * Turns rule text into Rule values and tests connection metadata against them. parse_rule splits a
 * line into type, payload, target and options; compile then checks the payload and fills the field
 * that Rule::matches reads for that type. Logic rules recurse: compile calls parse_rule on each
 * condition and stores the results as children, which matches, wants_ip and mentions walk in turn.
 * Failures travel back as error text through std::expected. A RULE-SET rule parses without its set
 * and matches nothing until rule_set is bound.
 */
#include "rules/rule.h"

#include "rules/geoip.h"
#include "rules/rule_set.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

namespace orvalo::helper {
namespace {

std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) {
    return {};
  }
  auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Keeps empty pieces so that positions stay meaningful: "a,,b" gives three fields and empty text
// gives one empty field. parse_rule depends on this when it tests fields[0] and fields[1].
std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    parts.push_back(trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) {
      return parts;
    }
    start = comma + 1;
  }
}

// Compares exactly, so the caller must upper-case the name first. IP-CIDR6 shares a type with
// IP-CIDR because Cidr::parse accepts both address families; type_name still keeps the written
// form for error messages.
std::expected<RuleType, std::string> rule_type(const std::string& name) {
  static const std::pair<const char*, RuleType> kTypes[] = {
      {"DOMAIN", RuleType::kDomain},
      {"DOMAIN-SUFFIX", RuleType::kDomainSuffix},
      {"DOMAIN-KEYWORD", RuleType::kDomainKeyword},
      {"DOMAIN-REGEX", RuleType::kDomainRegex},
      {"IP-CIDR", RuleType::kIpCidr},
      {"IP-CIDR6", RuleType::kIpCidr},
      {"SRC-IP-CIDR", RuleType::kSrcIpCidr},
      {"DST-PORT", RuleType::kDstPort},
      {"SRC-PORT", RuleType::kSrcPort},
      {"NETWORK", RuleType::kNetwork},
      {"PROCESS-NAME", RuleType::kProcessName},
      {"GEOIP", RuleType::kGeoip},
      {"RULE-SET", RuleType::kRuleSet},
      {"AND", RuleType::kAnd},
      {"OR", RuleType::kOr},
      {"NOT", RuleType::kNot},
      {"MATCH", RuleType::kMatch},
  };
  for (const auto& [text, type] : kTypes) {
    if (name == text) {
      return type;
    }
  }
  return std::unexpected("不支持的规则类型 " + name);
}

// Splits "((A,B),(C,D))" into "A,B" and "C,D".
std::expected<std::vector<std::string>, std::string> logic_parts(std::string_view payload) {
  std::string text = trim(payload);
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    return std::unexpected(std::string("逻辑规则的条件必须写在括号中"));
  }
  std::string_view inner(text);
  inner = inner.substr(1, inner.size() - 2);
  std::vector<std::string> parts;
  // The outer pair is already gone here, so each return to depth 0 closes one condition.
  // "((NETWORK,udp),(DST-PORT,53))" yields "NETWORK,udp" and "DST-PORT,53". Deeper parentheses
  // stay in the text for the recursive parse.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '(') {
      if (depth == 0) {
        start = i + 1;
      }
      ++depth;
    } else if (c == ')') {
      --depth;
      // Checked at once, because a later '(' could bring the depth back to zero and hide the
      // mismatch: "()()" leaves ")(" at this point.
      if (depth < 0) {
        return std::unexpected(std::string("逻辑规则的括号不匹配"));
      }
      if (depth == 0) {
        parts.push_back(std::string(inner.substr(start, i - start)));
      }
    } else if (depth == 0 && c != ',' && c != ' ') {
      // Between conditions just commas and spaces may stand, so "(DST-PORT,53)", with a single
      // pair of parentheses, is refused at its 'D'.
      return std::unexpected(std::string("逻辑规则的条件必须写在括号中"));
    }
  }
  if (depth != 0 || parts.empty()) {
    return std::unexpected(std::string("逻辑规则的括号不匹配"));
  }
  return parts;
}

// Validates the payload and stores it in the form that matches needs. A rule may be partly filled
// when this fails; parse_rule then returns the error and drops the rule.
std::expected<void, std::string> compile(Rule& rule) {
  switch (rule.type) {
    case RuleType::kDomain:
    case RuleType::kDomainSuffix:
    case RuleType::kDomainKeyword:
    case RuleType::kProcessName:
      if (rule.payload.empty()) {
        return std::unexpected("规则 " + rule.type_name + " 缺少内容");
      }
      // Domain text is lowered because metadata.host is lower-case and the comparisons are exact.
      // Process names keep their case, so they must be written just as the executable is named.
      rule.text_value = rule.type == RuleType::kProcessName ? rule.payload : lower(rule.payload);
      return {};
    case RuleType::kDomainRegex: {
      // Quiet keeps RE2 from logging a bad pattern; ok() reports it instead. RE2 objects cannot be
      // copied, so the shared pointer is what keeps Rule copyable.
      auto regex = std::make_shared<re2::RE2>(rule.payload, re2::RE2::Quiet);
      if (!regex->ok()) {
        return std::unexpected("规则 DOMAIN-REGEX 的正则表达式无效: " + rule.payload);
      }
      rule.regex = std::move(regex);
      return {};
    }
    case RuleType::kIpCidr:
    case RuleType::kSrcIpCidr:
      rule.cidr = Cidr::parse(rule.payload);
      if (!rule.cidr) {
        return std::unexpected("规则 " + rule.type_name + " 的地址段无效: " + rule.payload);
      }
      return {};
    case RuleType::kDstPort:
    case RuleType::kSrcPort: {
      auto ports = parse_ports(rule.payload);
      if (!ports) {
        return std::unexpected(ports.error());
      }
      rule.ports = std::move(*ports);
      return {};
    }
    case RuleType::kNetwork:
      rule.text_value = lower(rule.payload);
      if (rule.text_value != "tcp" && rule.text_value != "udp") {
        return std::unexpected("规则 NETWORK 只接受 tcp 或 udp: " + rule.payload);
      }
      return {};
    case RuleType::kGeoip:
      if (rule.payload.empty()) {
        return std::unexpected(std::string("规则 GEOIP 缺少国家代码"));
      }
      rule.text_value = upper(rule.payload);
      // LAN and PRIVATE come from a fixed network list and need no database. Other codes are
      // refused at load, instead of silently never matching an IPv4 address.
      if (rule.text_value != "LAN" && rule.text_value != "PRIVATE" && !geoip_available()) {
        return std::unexpected(std::string("GeoIP 数据库不可用，无法使用 GEOIP 规则"));
      }
      return {};
    case RuleType::kRuleSet:
      if (rule.payload.empty()) {
        return std::unexpected(std::string("规则 RULE-SET 缺少规则集名称"));
      }
      return {};
    case RuleType::kAnd:
    case RuleType::kOr:
    case RuleType::kNot: {
      auto parts = logic_parts(rule.payload);
      if (!parts) {
        return std::unexpected(parts.error());
      }
      // NOT needs exactly one condition because matches reads children.front() without a check.
      // AND and OR have at least one, since logic_parts refuses an empty list.
      if (rule.type == RuleType::kNot && parts->size() != 1) {
        return std::unexpected(std::string("规则 NOT 只能有一个条件"));
      }
      for (const auto& part : *parts) {
        // A condition carries no target, so whatever follows its payload is read as options.
        auto child = parse_rule(part, false);
        if (!child) {
          return std::unexpected(child.error());
        }
        // Nested logic rules pass through this check as well, so neither type can appear at any
        // depth.
        if (child->type == RuleType::kMatch || child->type == RuleType::kRuleSet) {
          return std::unexpected("逻辑规则中不支持 " + child->type_name);
        }
        rule.children.push_back(std::move(*child));
      }
      return {};
    }
    case RuleType::kMatch:
      return {};
  }
  return {};
}

bool in_ports(const std::vector<PortRange>& ports, std::uint16_t port) {
  return std::any_of(ports.begin(), ports.end(),
                     [port](const PortRange& r) { return port >= r.low && port <= r.high; });
}

}  // namespace

// Reads ports and ranges separated by slashes, keeping their order. One bad piece rejects the
// whole text: "80//443" fails on its empty middle piece and "90-80" on its order.
std::expected<std::vector<PortRange>, std::string> parse_ports(std::string_view text) {
  std::vector<PortRange> ranges;
  std::size_t start = 0;
  auto number = [](std::string_view digits) -> std::optional<std::uint16_t> {
    // The wider type lets a value such as 65536 be seen and refused before the cast could wrap it
    // to 0.
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > 65535) {
      return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
  };
  for (;;) {
    auto slash = text.find('/', start);
    std::string piece = trim(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
    auto dash = piece.find('-');
    auto low = number(std::string_view(piece).substr(0, dash));
    // Without a dash the low part is the whole piece and high copies it, so "443" becomes the
    // range 443 to 443.
    auto high = dash == std::string::npos ? low : number(std::string_view(piece).substr(dash + 1));
    if (!low || !high || *low > *high) {
      return std::unexpected("端口规则无效: " + std::string(text));
    }
    ranges.push_back({*low, *high});
    if (slash == std::string_view::npos) {
      return ranges;
    }
    start = slash + 1;
  }
}

std::expected<Rule, std::string> parse_rule(std::string_view text, bool with_target) {
  Rule rule;
  std::string line = trim(text);
  auto first_comma = line.find(',');
  rule.type_name = upper(trim(std::string_view(line).substr(0, first_comma)));
  auto type = rule_type(rule.type_name);
  if (!type) {
    return std::unexpected(type.error());
  }
  rule.type = *type;
  std::string rest = first_comma == std::string::npos ? std::string() : line.substr(first_comma + 1);

  // MATCH has no payload: everything after the first comma is the target. It has to return before
  // the field checks below, which would demand a payload.
  if (rule.type == RuleType::kMatch) {
    if (with_target) {
      rule.target = trim(rest);
      if (rule.target.empty()) {
        return std::unexpected(std::string("规则 MATCH 缺少出口"));
      }
    }
    return rule;
  }

  std::vector<std::string> fields;
  if (rule.type == RuleType::kAnd || rule.type == RuleType::kOr || rule.type == RuleType::kNot) {
    // The condition list holds commas of its own: it ends at the last ')'.
    auto close = rest.rfind(')');
    if (close == std::string::npos) {
      return std::unexpected("逻辑规则的括号不匹配: " + line);
    }
    // Splitting "((NETWORK,udp),(DST-PORT,53)),REJECT" at its commas would cut the conditions
    // apart, so the payload is taken whole and just ",REJECT" is left to split.
    fields.push_back(rest.substr(0, close + 1));
    auto tail = rest.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ',') {
        return std::unexpected("规则格式无效: " + line);
      }
      // The leading comma is dropped so that the target lands in fields[1]; keeping it would put
      // an empty field there.
      auto more = split_commas(std::string_view(tail).substr(1));
      fields.insert(fields.end(), more.begin(), more.end());
    }
  } else {
    fields = split_commas(rest);
  }
  if (fields.empty() || fields[0].empty()) {
    return std::unexpected("规则缺少内容: " + line);
  }
  rule.payload = fields[0];
  std::size_t next = 1;
  if (with_target) {
    if (fields.size() < 2 || fields[1].empty()) {
      return std::unexpected("规则缺少出口: " + line);
    }
    rule.target = fields[1];
    next = 2;
  }
  for (; next < fields.size(); ++next) {
    // Accepted in any letter case and for any type that gets this far, though wants_ip consults it
    // just for address, GEOIP and RULE-SET rules. Empty fields are skipped, so a trailing comma
    // does no harm.
    if (lower(fields[next]) == "no-resolve") {
      rule.no_resolve = true;
    } else if (!fields[next].empty()) {
      return std::unexpected("规则的附加参数无效: " + line);
    }
  }
  // Has to follow the steps above, since compile reads type, type_name and payload.
  if (auto compiled = compile(rule); !compiled) {
    return std::unexpected(compiled.error());
  }
  return rule;
}

// The rule's own type is tested first, so asking for kRuleSet succeeds even with no set bound.
// Leaf rules have no children, and any_of over an empty list is false.
bool Rule::mentions(RuleType wanted) const {
  if (type == wanted) {
    return true;
  }
  if (type == RuleType::kRuleSet) {
    return rule_set != nullptr && rule_set->mentions(wanted);
  }
  return std::any_of(children.begin(), children.end(),
                     [wanted](const Rule& child) { return child.mentions(wanted); });
}

bool Rule::wants_ip() const {
  switch (type) {
    case RuleType::kIpCidr:
    case RuleType::kGeoip:
      return !no_resolve;
    case RuleType::kRuleSet:
      return !no_resolve && rule_set != nullptr && rule_set->wants_ip();
    case RuleType::kAnd:
    case RuleType::kOr:
    case RuleType::kNot:
      return std::any_of(children.begin(), children.end(),
                         [](const Rule& child) { return child.wants_ip(); });
    default:
      return false;
  }
}

// Needs a rule that went through compile: cidr and regex are dereferenced unchecked. A condition
// on an absent host, address or process is false, and an enclosing NOT turns that into true.
bool Rule::matches(const Metadata& metadata) const {
  switch (type) {
    case RuleType::kDomain:
      return !metadata.host.empty() && metadata.host == text_value;
    case RuleType::kDomainSuffix:
      return !metadata.host.empty() && domain_has_suffix(metadata.host, text_value);
    case RuleType::kDomainKeyword:
      return !metadata.host.empty() && metadata.host.find(text_value) != std::string::npos;
    case RuleType::kDomainRegex:
      // The match is unanchored, so a pattern may hit anywhere in the host unless it uses ^ and $.
      return !metadata.host.empty() && re2::RE2::PartialMatch(metadata.host, *regex);
    case RuleType::kIpCidr:
      return metadata.destination_ip && cidr->contains(*metadata.destination_ip);
    case RuleType::kSrcIpCidr:
      return metadata.source_ip && cidr->contains(*metadata.source_ip);
    case RuleType::kDstPort:
      return in_ports(ports, metadata.destination_port);
    case RuleType::kSrcPort:
      return in_ports(ports, metadata.source_port);
    case RuleType::kNetwork:
      return metadata.network == text_value;
    case RuleType::kProcessName:
      return !metadata.process.empty() && metadata.process == text_value;
    case RuleType::kGeoip:
      return metadata.destination_ip && geoip_matches(text_value, *metadata.destination_ip);
    case RuleType::kRuleSet:
      return rule_set != nullptr && rule_set->matches(metadata);
    case RuleType::kAnd:
      return std::all_of(children.begin(), children.end(),
                         [&](const Rule& child) { return child.matches(metadata); });
    case RuleType::kOr:
      return std::any_of(children.begin(), children.end(),
                         [&](const Rule& child) { return child.matches(metadata); });
    case RuleType::kNot:
      return !children.front().matches(metadata);
    case RuleType::kMatch:
      return true;
  }
  return false;
}

}  // namespace orvalo::helper
