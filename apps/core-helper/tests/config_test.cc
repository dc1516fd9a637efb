#include "config/runtime_config.h"
#include "config/yaml_json.h"
#include "groups/policy_table.h"

#include <gtest/gtest.h>

namespace orvalo::helper {
namespace {

const char* kValid = R"(
proxies:
  - name: s1
    type: socks5
    server: 127.0.0.1
    port: 1080
    username: u
    password: p
  - name: h1
    type: http
    server: 127.0.0.1
    port: "3128"
  - name: LAN
    type: direct
proxy-groups:
  - name: Exit
    type: select
    proxies: [s1, h1, Auto, DIRECT]
  - name: Auto
    type: url-test
    proxies: [s1, h1]
    tolerance: 20
rule-providers:
  ads:
    type: http
    behavior: domain
    url: https://example.invalid/ads.yaml
    path: ./providers/rule-providers-0.yaml
rules:
  - DOMAIN-SUFFIX,local,LAN
  - RULE-SET,ads,REJECT
  - MATCH,Exit
unified-delay: true
mixed-port: 0
allow-lan: false
bind-address: "127.0.0.1"
mode: rule
log-level: warning
ipv6: true
external-controller: "127.0.0.1:0"
secret: placeholder
profile: {store-fake-ip: false, store-selected: false}
tun: {enable: false, stack: mixed}
dns: {enable: true, listen: "127.0.0.1:0"}
)";

TEST(ConfigTest, LoadsTheGeneratedShape) {
  auto config = load_config(kValid, OutboundRegistry::standard());
  ASSERT_TRUE(config.has_value()) << config.error();
  ASSERT_EQ(config->proxies.size(), 3u);
  EXPECT_EQ(config->proxies[0].outbound->kind(), "Socks5");
  EXPECT_EQ(config->proxies[1].outbound->kind(), "Http");
  EXPECT_EQ(config->proxies[2].outbound->kind(), "Direct");
  ASSERT_EQ(config->groups.size(), 2u);
  EXPECT_EQ(config->groups[1].tolerance_ms, 20u);
  ASSERT_EQ(config->rules.size(), 3u);
  ASSERT_EQ(config->rule_providers.size(), 1u);
  EXPECT_EQ(config->rule_providers[0].path, "./providers/rule-providers-0.yaml");
}

struct RefusalCase {
  const char* name;
  std::string text;
  const char* message_part;
};

TEST(ConfigTest, RefusesWhatTheDataPlaneCannotRun) {
  const std::string proxy = "proxies: [{name: a, type: socks5, server: 127.0.0.1, port: 1}]\n";
  const RefusalCase cases[] = {
      {"not yaml", "proxies: [", "YAML"},
      {"not a mapping", "- a\n- b\n", "映射"},
      {"unknown kind", "proxies: [{name: v, type: carrier-pigeon, server: x, port: 1}]\n", "carrier-pigeon"},
      {"missing port", "proxies: [{name: a, type: socks5, server: x}]\n", "port"},
      {"port out of range", "proxies: [{name: a, type: http, server: x, port: 70000}]\n", "port"},
      {"duplicate node", "proxies: [{name: a, type: direct}, {name: a, type: direct}]\n", "a"},
      {"reserved name", "proxies: [{name: DIRECT, type: direct}]\n", "DIRECT"},
      {"unknown member", proxy + "proxy-groups: [{name: G, type: select, proxies: [b]}]\n", "b"},
      {"group type", proxy + "proxy-groups: [{name: G, type: relay, proxies: [a]}]\n", "relay"},
      {"empty group", proxy + "proxy-groups: [{name: G, type: select, proxies: []}]\n", "G"},
      {"cycle",
       proxy + "proxy-groups: [{name: G, type: select, proxies: [H]}, {name: H, type: select, "
               "proxies: [G]}]\n",
       "循环"},
      {"rule target", proxy + "rules: [MATCH,Nowhere]\n", "出口"},
      {"rule type", proxy + "rules: ['SCRIPT,x,DIRECT']\n", "SCRIPT"},
      {"missing rule set", proxy + "rules: ['RULE-SET,none,DIRECT']\n", "none"},
      {"provider over http",
       proxy + "rule-providers: {r: {type: http, behavior: domain, url: 'http://x/r', path: "
               "./providers/r.yaml}}\n",
       "HTTPS"},
      {"provider path escapes",
       proxy + "rule-providers: {r: {type: http, behavior: domain, url: 'https://x/r', path: "
               "../../etc/passwd}}\n",
       "./providers/"},
      {"unknown top-level key", proxy + "script: {code: x}\n", "script"},
      {"sub-rules", proxy + "sub-rules: {a: [MATCH,DIRECT]}\n", "sub-rules"},
      {"proxy providers", proxy + "proxy-providers: {p: {type: http}}\n", "proxy-providers"},
  };
  for (const auto& c : cases) {
    auto config = load_config(c.text, OutboundRegistry::standard());
    ASSERT_FALSE(config.has_value()) << c.name;
    EXPECT_NE(config.error().find(c.message_part), std::string::npos)
        << c.name << ": " << config.error();
  }
}

TEST(ConfigTest, ProviderPathsStayInsideTheProvidersDirectory) {
  EXPECT_TRUE(safe_provider_path("./providers/rule-providers-2.yaml"));
  EXPECT_FALSE(safe_provider_path("./providers/../x.yaml"));
  EXPECT_FALSE(safe_provider_path("./providers/a/b.yaml"));
  EXPECT_FALSE(safe_provider_path("/etc/passwd"));
  EXPECT_FALSE(safe_provider_path("./providers/"));
  EXPECT_FALSE(safe_provider_path("./providers/.hidden"));
}

TEST(YamlJsonTest, PlainScalarsTakeCoreSchemaTypes) {
  auto value = yaml_to_json(
      "a: 12\nb: '12'\nc: true\nd: ~\ne: 1.5\nf: text\ng: !!str 7\nh: -3\nanchor: &x {k: v}\n"
      "copy: *x\n");
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_TRUE((*value)["a"].is_number_integer());
  EXPECT_TRUE((*value)["b"].is_string());
  EXPECT_TRUE((*value)["c"].is_boolean());
  EXPECT_TRUE((*value)["d"].is_null());
  EXPECT_TRUE((*value)["e"].is_number_float());
  EXPECT_EQ((*value)["f"], "text");
  EXPECT_EQ((*value)["g"], "7");
  EXPECT_EQ((*value)["h"], -3);
  EXPECT_EQ((*value)["copy"]["k"], "v");
}

class PolicyTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = load_config(R"(
proxies:
  - {name: a, type: socks5, server: 127.0.0.1, port: 1}
  - {name: b, type: socks5, server: 127.0.0.1, port: 2}
  - {name: c, type: socks5, server: 127.0.0.1, port: 3}
proxy-groups:
  - {name: Exit, type: select, proxies: [Fast, Safe, a, DIRECT]}
  - {name: Fast, type: url-test, proxies: [a, b, c], tolerance: 10}
  - {name: Safe, type: fallback, proxies: [a, b, c]}
  - {name: Spread, type: load-balance, proxies: [a, b, c]}
)",
                              OutboundRegistry::standard());
    ASSERT_TRUE(config.has_value()) << config.error();
    table_ = std::make_unique<PolicyTable>(*config);
  }
  std::unique_ptr<PolicyTable> table_;
};

TEST_F(PolicyTableTest, RouteWalksNestedGroupsAndRecordsTheChain) {
  Metadata metadata;
  auto route = table_->route("Exit", metadata);
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->chain, (std::vector<std::string>{"Exit", "Fast", "a"}));
  ASSERT_TRUE(table_->select("Exit", "DIRECT").has_value());
  route = table_->route("Exit", metadata);
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->outbound->kind(), "Direct");
  EXPECT_FALSE(table_->select("Exit", "b").has_value());  // not a member
  EXPECT_FALSE(table_->select("Fast", "b").has_value());  // not a select group
  EXPECT_FALSE(table_->select("Nope", "a").has_value());
}

TEST_F(PolicyTableTest, HealthChecksSteerUrlTestAndFallback) {
  table_->record_delay("a", 200);
  table_->record_delay("b", 50);
  table_->record_delay("c", 45);
  // c is faster than b, but within the tolerance: the group stays on b.
  EXPECT_EQ(table_->current("Fast"), "b");
  table_->record_delay("c", 20);
  EXPECT_EQ(table_->current("Fast"), "c");

  EXPECT_EQ(table_->current("Safe"), "a");
  table_->record_delay("a", std::nullopt);
  EXPECT_EQ(table_->current("Safe"), "b");
}

TEST_F(PolicyTableTest, LoadBalanceKeepsOneHostOnOneNodeAndSkipsDeadOnes) {
  Metadata metadata;
  metadata.host = "example.com";
  auto first = table_->route("Spread", metadata);
  auto second = table_->route("Spread", metadata);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->outbound->name(), second->outbound->name());
  table_->record_delay(first->outbound->name(), std::nullopt);
  auto moved = table_->route("Spread", metadata);
  ASSERT_TRUE(moved.has_value());
  EXPECT_NE(moved->outbound->name(), first->outbound->name());
  EXPECT_EQ(table_->leaf_nodes("Exit"), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace orvalo::helper
