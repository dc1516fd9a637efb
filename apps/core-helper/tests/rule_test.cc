/*
 * Parses rule text, rule sets, address prefixes and country rules, and checks each against
 * connection metadata built by hand. domain() yields a connection known by host name with no
 * destination address, ip() one known by address with no host name, and the tests pass these to
 * matches(). Parsing reports failure in its return value, so the tests check a result before using
 * it. The tests share no state and can run in any order; the country lookups are skipped when no
 * database is installed.
 */
#include "rules/cidr.h"
#include "rules/geoip.h"
#include "rules/rule.h"
#include "rules/rule_set.h"

#include <gtest/gtest.h>

namespace orvalo::helper {
namespace {

Metadata domain(std::string host, std::uint16_t port = 443, std::string network = "tcp") {
  Metadata m;
  m.host = std::move(host);
  m.destination_port = port;
  m.network = std::move(network);
  m.source_ip = asio::ip::make_address("127.0.0.1");
  m.source_port = 40000;
  return m;
}

Metadata ip(std::string address, std::uint16_t port = 80) {
  Metadata m;
  m.destination_ip = asio::ip::make_address(address);
  m.destination_port = port;
  m.source_ip = asio::ip::make_address("192.168.1.20");
  m.source_port = 5000;
  return m;
}

// Every rule text in the table must name P as its target, because the loop checks that as well as
// the match.
struct MatchCase {
  const char* rule;
  Metadata metadata;
  bool expected;
};

TEST(RuleTest, MatchesTheMetadataItDescribes) {
  const MatchCase cases[] = {
      {"DOMAIN,example.com,P", domain("example.com"), true},
      {"DOMAIN,example.com,P", domain("www.example.com"), false},
      {"DOMAIN,Example.COM,P", domain("example.com"), true},
      {"DOMAIN-SUFFIX,example.com,P", domain("a.b.example.com"), true},
      {"DOMAIN-SUFFIX,example.com,P", domain("example.com"), true},
      {"DOMAIN-SUFFIX,example.com,P", domain("badexample.com"), false},
      {"DOMAIN-KEYWORD,goo,P", domain("www.google.com"), true},
      {"DOMAIN-KEYWORD,goo,P", ip("8.8.8.8"), false},
      {"DOMAIN-REGEX,^ad[0-9]+\\.,P", domain("ad12.example.com"), true},
      {"DOMAIN-REGEX,^ad[0-9]+\\.,P", domain("bad12.example.com"), false},
      {"IP-CIDR,10.0.0.0/8,P", ip("10.1.2.3"), true},
      {"IP-CIDR,10.0.0.0/8,P", ip("11.1.2.3"), false},
      {"IP-CIDR,10.0.0.0/8,P", ip("::ffff:10.1.2.3"), true},
      {"IP-CIDR6,2001:db8::/32,P", ip("2001:db8::1"), true},
      {"IP-CIDR6,2001:db8::/32,P", ip("2001:db9::1"), false},
      {"IP-CIDR,10.0.0.0/8,P", domain("example.com"), false},
      {"SRC-IP-CIDR,192.168.0.0/16,P", ip("1.1.1.1"), true},
      {"SRC-IP-CIDR,192.168.0.0/16,P", domain("example.com"), false},
      {"DST-PORT,80/443/8000-9000,P", domain("x", 8080), true},
      {"DST-PORT,80/443/8000-9000,P", domain("x", 22), false},
      {"SRC-PORT,40000,P", domain("x"), true},
      {"NETWORK,UDP,P", domain("x", 53, "udp"), true},
      {"NETWORK,udp,P", domain("x", 53, "tcp"), false},
      {"GEOIP,LAN,P", ip("192.168.3.4"), true},
      {"GEOIP,LAN,P", ip("1.1.1.1"), false},
      {"AND,((DOMAIN-SUFFIX,example.com),(DST-PORT,443)),P", domain("a.example.com", 443), true},
      {"AND,((DOMAIN-SUFFIX,example.com),(DST-PORT,443)),P", domain("a.example.com", 80), false},
      {"OR,((DOMAIN,a.com),(DOMAIN,b.com)),P", domain("b.com"), true},
      {"NOT,((DOMAIN,a.com)),P", domain("b.com"), true},
      {"NOT,((DOMAIN,a.com)),P", domain("a.com"), false},
      {"AND,((OR,((DOMAIN,a.com),(DOMAIN,b.com))),(NETWORK,tcp)),P", domain("a.com"), true},
      {"MATCH,P", ip("1.2.3.4"), true},
  };
  for (const auto& c : cases) {
    auto rule = parse_rule(c.rule);
    // The message after << is evaluated only on failure, so error() is not called on a rule that
    // parsed. A failure here ends the whole test, as the lines below dereference the rule.
    ASSERT_TRUE(rule.has_value()) << c.rule << ": " << rule.error();
    EXPECT_EQ(rule->matches(c.metadata), c.expected) << c.rule;
    // For AND, OR and NOT the target follows the outer closing parenthesis, so commas inside the
    // nested rules must not be taken for field separators.
    EXPECT_EQ(rule->target, "P") << c.rule;
  }
}

TEST(RuleTest, RefusesMalformedRulesWithAMessage) {
  // Each text breaks one requirement: /33 exceeds the 32 bits of an IPv4 address, 70000 exceeds
  // port 65535, 90-80 runs backwards, NOT takes a single condition, and AND needs a parenthesised
  // list of parenthesised rules.
  const char* cases[] = {
      "",
      "DOMAIN",
      "DOMAIN,example.com",
      "FOO,bar,P",
      "IP-CIDR,10.0.0.0/33,P",
      "IP-CIDR,not-an-ip,P",
      "DST-PORT,70000,P",
      "DST-PORT,90-80,P",
      "NETWORK,icmp,P",
      "DOMAIN-REGEX,(unclosed,P",
      "AND,(DOMAIN,a.com),P",
      "AND,((DOMAIN,a.com),P",
      "NOT,((DOMAIN,a.com),(DOMAIN,b.com)),P",
      "IP-CIDR,10.0.0.0/8,P,resolve-please",
      "MATCH",
  };
  for (const char* text : cases) {
    auto rule = parse_rule(text);
    EXPECT_FALSE(rule.has_value()) << text;
    if (!rule) {
      EXPECT_FALSE(rule.error().empty()) << text;
    }
  }
}

// wants_ip() tells whether a rule needs a destination address. A logic rule takes this from its
// parts: the AND asks for one only because of the IP-CIDR inside it, as a DOMAIN rule alone does
// not.
TEST(RuleTest, NoResolveKeepsIpRulesFromAskingForAnAddress) {
  auto resolving = parse_rule("IP-CIDR,10.0.0.0/8,P");
  auto plain = parse_rule("IP-CIDR,10.0.0.0/8,P,no-resolve");
  auto domain_rule = parse_rule("DOMAIN,a.com,P");
  auto logic = parse_rule("AND,((DOMAIN,a.com),(IP-CIDR,1.0.0.0/8)),P");
  ASSERT_TRUE(resolving && plain && domain_rule && logic);
  EXPECT_TRUE(resolving->wants_ip());
  EXPECT_FALSE(plain->wants_ip());
  EXPECT_TRUE(plain->no_resolve);
  EXPECT_FALSE(domain_rule->wants_ip());
  EXPECT_TRUE(logic->wants_ip());
}

// '+.suffix.com' and '.dot.com' cover the bare domain and any depth below it, while '*.star.com'
// covers exactly one label: a.star.com matches, star.com and a.b.star.com do not.
TEST(RuleSetTest, DomainEntriesMatchExactSuffixAndOneLevel) {
  auto set = RuleSet::parse("domain", "yaml",
                            "payload:\n  - 'plain.com'\n  - '+.suffix.com'\n  - '.dot.com'\n"
                            "  - '*.star.com'\n");
  ASSERT_TRUE(set.has_value()) << set.error();
  const std::pair<const char*, bool> cases[] = {
      {"plain.com", true},       {"www.plain.com", false}, {"suffix.com", true},
      {"a.b.suffix.com", true},  {"dot.com", true},        {"x.dot.com", true},
      {"star.com", false},       {"a.star.com", true},     {"a.b.star.com", false},
      {"unrelated.org", false},
  };
  for (const auto& [host, expected] : cases) {
    EXPECT_EQ(set->matches(domain(host)), expected) << host;
  }
}

TEST(RuleSetTest, IpcidrAndClassicalSetsFromText) {
  // The comment and the blank line must be skipped rather than refused as bad prefixes, and one
  // set may mix IPv4 and IPv6.
  auto cidrs = RuleSet::parse("ipcidr", "text", "# comment\n10.0.0.0/8\n\n2001:db8::/32\n");
  ASSERT_TRUE(cidrs.has_value()) << cidrs.error();
  EXPECT_TRUE(cidrs->matches(ip("10.9.9.9")));
  EXPECT_TRUE(cidrs->matches(ip("2001:db8::5")));
  EXPECT_FALSE(cidrs->matches(ip("172.16.0.1")));
  EXPECT_TRUE(cidrs->wants_ip());

  // Classical lines are rules without a target, and one matching line is enough: mail.org on port
  // 25 matches by port alone, on 587 by neither line.
  auto classical = RuleSet::parse("classical", "text", "DOMAIN-SUFFIX,ads.com\nDST-PORT,25\n");
  ASSERT_TRUE(classical.has_value()) << classical.error();
  EXPECT_TRUE(classical->matches(domain("x.ads.com")));
  EXPECT_TRUE(classical->matches(domain("mail.org", 25)));
  EXPECT_FALSE(classical->matches(domain("mail.org", 587)));

  EXPECT_FALSE(RuleSet::parse("ipcidr", "text", "300.0.0.0/8\n").has_value());
  EXPECT_FALSE(RuleSet::parse("domain", "yaml", "not: [a payload").has_value());
  EXPECT_FALSE(RuleSet::parse("bogus", "text", "").has_value());
}

TEST(CidrTest, PrefixBoundaries) {
  // A /17 fixes the top bit of the third octet, so 128 to 255 are inside and 127 is just outside.
  auto cidr = Cidr::parse("192.168.128.0/17");
  ASSERT_TRUE(cidr.has_value());
  EXPECT_TRUE(cidr->contains(asio::ip::make_address("192.168.128.1")));
  EXPECT_TRUE(cidr->contains(asio::ip::make_address("192.168.255.255")));
  EXPECT_FALSE(cidr->contains(asio::ip::make_address("192.168.127.255")));
  // A zero-length prefix covers all of IPv4 but still no IPv6 address.
  auto all = Cidr::parse("0.0.0.0/0");
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->contains(asio::ip::make_address("8.8.8.8")));
  EXPECT_FALSE(all->contains(asio::ip::make_address("::1")));
  EXPECT_FALSE(Cidr::parse("10.0.0.0/").has_value());
}

}  // namespace
}  // namespace orvalo::helper

namespace orvalo::helper {
namespace {

TEST(GeoipTest, CountryRulesUseDebiansDatabase) {
  // The expectations below depend on the installed database's contents; the skip also returns from
  // the test before any rule is parsed.
  if (!geoip_available()) {
    GTEST_SKIP() << "GeoIP country database not installed";
  }
  auto us = parse_rule("GEOIP,US,P");
  auto cn = parse_rule("GEOIP,cn,P,no-resolve");
  ASSERT_TRUE(us && cn);
  EXPECT_TRUE(us->matches(ip("8.8.8.8")));
  EXPECT_FALSE(cn->matches(ip("8.8.8.8")));
  EXPECT_TRUE(cn->matches(ip("114.114.114.114")));
  EXPECT_FALSE(us->matches(domain("example.com"))) << "no address, no match";
  EXPECT_EQ(geoip_country(asio::ip::make_address("127.0.0.1")), "");
}

}  // namespace
}  // namespace orvalo::helper
