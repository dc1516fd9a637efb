#include "subscription/normalize.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "subscription/limits.h"
#include "subscription/tests/yaml_json.h"

namespace orvalo::subscription {
namespace {

using nlohmann::ordered_json;
using testing_support::yaml_json;

constexpr const char* kTwoNodes = R"(
proxies:
  - {name: HK 1, type: ss, server: a.example, port: 443, cipher: aes-128-gcm, password: p}
  - {name: JP 1, type: trojan, server: b.example, port: 443, password: q}
)";

std::expected<Normalized, std::string> run(std::string_view text, std::uint16_t port = 0, bool tun = false) {
  return normalize(text, port, kSessionPlaceholderSecret, tun);
}

ordered_json config_json(const Normalized& n) {
  auto parsed = yaml_json(n.config);
  EXPECT_TRUE(parsed) << n.config;
  return parsed.value_or(ordered_json());
}

struct FailureCase {
  const char* name;
  std::string yaml;
  const char* error;
};

TEST(Normalize, FailsWithTheMessageOfTheFirstProblem) {
  const std::string nodes = kTwoNodes;
  const FailureCase cases[] = {
      {"syntax", "proxies: [", "订阅不是有效的 Clash YAML 配置"},
      {"duplicate key", nodes + "proxies: []\n", "订阅不是有效的 Clash YAML 配置"},
      {"two documents", nodes + "---\nrules: []\n", "订阅不是有效的 Clash YAML 配置"},
      {"invalid utf-8", nodes + "# \xFF\n", "订阅不是有效的 Clash YAML 配置"},
      {"nul byte", nodes + std::string("rules: [\"a\0b\"]\n", 15), "订阅不是有效的 Clash YAML 配置"},
      {"control character", nodes + "rules: [a\x02]\n", "订阅不是有效的 Clash YAML 配置"},
      {"c1 control", nodes + "rules: [a\xC2\x9B]\n", "订阅不是有效的 Clash YAML 配置"},
      {"alias to nothing", "proxies: *missing\n", "订阅不是有效的 Clash YAML 配置"},
      {"sequence as key", nodes + "proxy-groups:\n  - {name: g, type: select, proxies:,[HK 1]}\n",
       "订阅不是有效的 Clash YAML 配置"},
      {"mapping as key", nodes + "? {a: 1}\n: x\n", "订阅不是有效的 Clash YAML 配置"},
      {"flow mapping as key", nodes + "x: {{a: 1} : 2}\n", "订阅不是有效的 Clash YAML 配置"},
      {"explicit key at the end", nodes + "x: [?\t[a]]\n", "订阅不是有效的 Clash YAML 配置"},
      {"sequence", "- a\n- b\n", "订阅必须是完整 Clash 配置"},
      {"scalar", "hello", "订阅必须是完整 Clash 配置"},
      {"empty", "", "订阅必须是完整 Clash 配置"},
      {"comment only", "# nothing\n", "订阅必须是完整 Clash 配置"},
      {"provider not mapping", nodes + "rule-providers: {r: 1}\n", "无效的 provider 配置"},
      {"provider file", nodes + "rule-providers: {r: {type: file, path: ./r.yaml}}\n", "第一版仅支持 HTTPS provider"},
      {"provider no type", nodes + "proxy-providers: {p: {url: 'https://x'}}\n", "第一版仅支持 HTTPS provider"},
      {"provider type HTTP", nodes + "proxy-providers: {p: {type: HTTP, url: 'https://x'}}\n",
       "第一版仅支持 HTTPS provider"},
      {"provider no url", nodes + "rule-providers: {r: {type: http}}\n", "provider 缺少 URL"},
      {"provider url number", nodes + "rule-providers: {r: {type: http, url: 5}}\n", "provider 缺少 URL"},
      {"provider http", nodes + "rule-providers: {r: {type: http, url: 'http://x/r'}}\n", "provider 必须使用 HTTPS"},
      {"provider upper HTTPS", nodes + "rule-providers: {r: {type: http, url: 'HTTPS://x/r'}}\n",
       "provider 必须使用 HTTPS"},
      {"provider option path", nodes + "rule-providers: {r: {type: http, url: 'https://x', cache-path: /tmp}}\n",
       "订阅包含不允许的文件路径参数"},
      {"rule providers before proxy providers",
       nodes + "proxy-providers: {p: {type: file}}\nrule-providers: {r: {type: http}}\n", "provider 缺少 URL"},
      {"proxy ca file", "proxies: [{name: a, type: trojan, ca: /etc/ca.pem}]\n", "订阅包含不允许的本机文件引用"},
      {"sniffer path", nodes + "sniffer: {sniff: {x: {geo-path: /a}}}\n", "订阅包含不允许的文件路径参数"},
      {"group private key", nodes + "proxy-groups: [{name: g, type: select, private-key: k.pem}]\n",
       "订阅私钥必须为内联内容"},
      {"dropped section is not screened first", "dns: {ca-path: x}\nproxies: [{name: a, type: ss, ca: f}]\n",
       "订阅包含不允许的本机文件引用"},
      {"node without name", "proxies: [{type: ss}]\n", "节点名称为空、保留或重复"},
      {"node without type", "proxies: [{name: a}]\n", "节点名称为空、保留或重复"},
      {"node name number", "proxies: [{name: 12, type: ss}]\n", "节点名称为空、保留或重复"},
      {"node not mapping", "proxies: [a]\n", "节点名称为空、保留或重复"},
      {"node GLOBAL", "proxies: [{name: GLOBAL, type: ss}]\n", "节点名称为空、保留或重复"},
      {"node Orvalo", "proxies: [{name: Orvalo, type: ss}]\n", "节点名称为空、保留或重复"},
      {"node DIRECT", "proxies: [{name: DIRECT, type: ss}]\n", "节点名称为空、保留或重复"},
      {"node REJECT", "proxies: [{name: REJECT, type: ss}]\n", "节点名称为空、保留或重复"},
      {"node repeated", "proxies: [{name: a, type: ss}, {name: a, type: vmess}]\n", "节点名称为空、保留或重复"},
      {"direct name reserved for nodes", "proxies: [{name: LAN, type: direct}, {name: LAN, type: ss}]\n",
       "节点名称为空、保留或重复"},
      {"no nodes", "proxies: []\nproxy-groups: [{name: g, type: select}]\n", "订阅没有可用节点"},
      {"only built-in outbounds", "proxies: [{name: d, type: direct}, {name: r, type: reject}]\n", "订阅没有可用节点"},
      {"proxies not a list", "proxies: {a: 1}\n", "订阅没有可用节点"},
      {"group named like a node", nodes + "proxy-groups: [{name: HK 1, type: select, proxies: [JP 1]}]\n",
       "策略组名称为空或重复"},
      {"group named like a direct entry",
       "proxies: [{name: LAN, type: direct}, {name: a, type: ss}]\nproxy-groups: [{name: LAN, type: select}]\n",
       "策略组名称为空或重复"},
      {"group without name", nodes + "proxy-groups: [{type: select}]\n", "策略组名称为空或重复"},
      {"group repeated", nodes + "proxy-groups: [{name: g, type: select}, {name: g, type: url-test}]\n",
       "策略组名称为空或重复"},
      {"providers only, no groups", "proxy-providers: {p: {type: http, url: 'https://x/p'}}\n",
       "provider 订阅必须包含可选择的策略组"},
      {"no select group", nodes + "proxy-groups: [{name: auto, type: url-test, proxies: [HK 1]}]\n",
       "订阅没有可手动选择的出口组"},
      {"empty group list", nodes + "proxy-groups: []\n", "订阅没有可手动选择的出口组"},
      {"select in other case", nodes + "proxy-groups: [{name: g, type: Select}]\n", "订阅没有可手动选择的出口组"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.yaml);
    ASSERT_FALSE(result) << result->config;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(Normalize, SizeLimitIsCheckedBeforeParsing) {
  std::string exact = std::string(kTwoNodes) + "# ";
  exact += std::string(kMaxSubscriptionBytes - exact.size() - 1, 'x') + "\n";
  ASSERT_EQ(exact.size(), kMaxSubscriptionBytes);
  EXPECT_TRUE(run(exact));
  // One byte more fails even though the extra byte would be a syntax error.
  EXPECT_EQ(run(exact + "[").error(), "订阅超过 8 MiB 限制");
}

TEST(Normalize, OutputOverTheLimitFails) {
  // Within the limit as given; the added group naming every node pushes the
  // written configuration over it.
  std::string text = "proxies:\n";
  for (int i = 0; text.size() < kMaxSubscriptionBytes - 64; ++i) {
    text += "- {name: n" + std::to_string(i) + ", type: ss}\n";
  }
  ASSERT_LE(text.size(), kMaxSubscriptionBytes);
  EXPECT_EQ(run(text).error(), "生成的运行配置超过 8 MiB 限制");
}

TEST(Normalize, AddsGroupAndRuleAndFixedSettings) {
  auto result = run(std::string(kTwoNodes) + "port: 7890\nexternal-controller: 0.0.0.0:9090\nsecret: s3\n"
                                             "tun: {enable: true}\ndns: {listen: 0.0.0.0:53}\nallow-lan: true\n"
                                             "interface-name: eth0\nlisteners: [{name: l, type: socks, port: 1}]\n");
  ASSERT_TRUE(result) << result.error();
  Profile expected_profile{{{"HK 1", "ss"}, {"JP 1", "trojan"}}, {{"Orvalo", {"HK 1", "JP 1"}}}};
  EXPECT_EQ(result->profile, expected_profile);

  ordered_json config = config_json(*result);
  std::vector<std::string> keys;
  for (auto& [k, v] : config.items()) keys.push_back(k);
  const std::vector<std::string> expected_keys = {
      "proxies", "proxy-groups", "rules", "unified-delay", "mixed-port", "allow-lan", "bind-address", "mode",
      "log-level", "ipv6", "external-controller", "secret", "profile", "tun", "dns"};
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(config["proxy-groups"], ordered_json::parse(R"([{"name":"Orvalo","proxies":["HK 1","JP 1"],"type":"select"}])"));
  EXPECT_EQ(config["rules"], ordered_json::parse(R"(["MATCH,Orvalo"])"));

  const ordered_json fixed = ordered_json::parse(R"({
    "unified-delay": true, "mixed-port": 0, "allow-lan": false, "bind-address": "127.0.0.1", "mode": "rule",
    "log-level": "warning", "ipv6": true, "external-controller": "127.0.0.1:0", "secret": "pending",
    "profile": {"store-fake-ip": false, "store-selected": false},
    "tun": {"auto-detect-interface": true, "auto-route": true, "device": "utun100",
            "dns-hijack": ["any:53", "tcp://any:53"], "enable": false, "inet6-address": ["fdfe:ed00:0::1/126"],
            "route-exclude-address": ["0.0.0.0/8", "10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
                                      "192.168.0.0/16", "224.0.0.0/4", "255.255.255.255/32", "fc00::/7",
                                      "fe80::/10", "ff00::/8"],
            "stack": "mixed", "strict-route": false},
    "dns": {"default-nameserver": ["223.5.5.5", "1.1.1.1", "8.8.8.8"], "enable": true, "enhanced-mode": "fake-ip",
            "fake-ip-range": "198.19.0.1/16", "ipv6": true, "listen": "127.0.0.1:0",
            "nameserver": ["https://1.1.1.1/dns-query", "https://dns.alidns.com/dns-query",
                           "https://dns.google/dns-query"],
            "proxy-server-nameserver": ["https://1.1.1.1/dns-query", "https://dns.alidns.com/dns-query"]}
  })");
  for (auto& [k, v] : fixed.items()) EXPECT_EQ(config[k], v) << k;
}

TEST(Normalize, PortAndTunShapeTheFixedSettings) {
  struct Case {
    std::uint16_t port;
    bool tun;
    const char* device;
    const char* inet6;
    const char* listen;
  };
  const Case cases[] = {
      {0, false, "utun100", "fdfe:ed00:0::1/126", "127.0.0.1:0"},
      {9090, true, "utun190", "fdfe:ed00:2382::1/126", "127.0.0.1:53"},
      {65535, false, "utun635", "fdfe:ed00:ffff::1/126", "127.0.0.1:0"},
      {999, true, "utun1099", "fdfe:ed00:3e7::1/126", "127.0.0.1:53"},
  };
  for (const auto& c : cases) {
    auto result = run(kTwoNodes, c.port, c.tun);
    ASSERT_TRUE(result) << result.error();
    ordered_json config = config_json(*result);
    EXPECT_EQ(config["external-controller"], "127.0.0.1:" + std::to_string(c.port));
    EXPECT_EQ(config["tun"]["device"], c.device);
    EXPECT_EQ(config["tun"]["enable"], c.tun);
    EXPECT_EQ(config["tun"]["inet6-address"][0], c.inet6);
    EXPECT_EQ(config["dns"]["listen"], c.listen);
  }
}

TEST(Normalize, KeepsSectionsProvidersAndRules) {
  const std::string text = R"(
rules: ['DOMAIN,a.example,Proxy']
proxy-groups:
  - {name: Proxy, type: select, proxies: [HK 1, 12, {x: 1}, DIRECT], use: [p]}
  - {name: Auto, type: url-test, proxies: [HK 1]}
  - {name: Second, type: select, proxies: []}
rule-providers:
  a: {type: http, url: 'https://r.example/a', path: /etc/passwd, behavior: domain}
  b: {behavior: ipcidr, type: http, url: 'https://r.example/b'}
  c: {type: http, url: 'https://r.example/c', path: ~/x.yaml, interval: 3600}
proxy-providers:
  p: {type: http, url: 'https://p.example/p', health-check: {enable: true, url: 'https://t/g'}}
sniffer: {enable: true}
sub-rules: {s: [MATCH,DIRECT]}
mixed-port: 7890
)" + std::string(kTwoNodes);
  auto result = run(text);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->profile.groups,
            (std::vector<Group>{{"Proxy", {"HK 1", "DIRECT"}}, {"Second", {}}}));
  ordered_json config = config_json(*result);
  std::vector<std::string> keys;
  for (auto& [k, v] : config.items()) keys.push_back(k);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7),
            (std::vector<std::string>{"proxies", "proxy-groups", "rules", "sub-rules", "rule-providers",
                                      "proxy-providers", "sniffer"}));
  EXPECT_EQ(config["rules"], ordered_json::parse(R"(["DOMAIN,a.example,Proxy"])"));
  EXPECT_EQ(config["rule-providers"], ordered_json::parse(R"({
    "a": {"type": "http", "url": "https://r.example/a", "path": "./providers/rule-providers-0.yaml", "behavior": "domain"},
    "b": {"behavior": "ipcidr", "type": "http", "url": "https://r.example/b", "path": "./providers/rule-providers-1.yaml"},
    "c": {"type": "http", "url": "https://r.example/c", "path": "./providers/rule-providers-2.yaml", "interval": 3600}
  })"));
  EXPECT_EQ(config["proxy-providers"]["p"]["path"], "./providers/proxy-providers-0.yaml");
  EXPECT_EQ(config["proxy-groups"][0]["use"], ordered_json::parse(R"(["p"])"));
  EXPECT_FALSE(config.contains("port"));
}

TEST(Normalize, KeysWithoutValuesAreKeptAsNull) {
  auto result = run(std::string(kTwoNodes) + "rules:\nsniffer:\n");
  ASSERT_TRUE(result) << result.error();
  ordered_json config = config_json(*result);
  EXPECT_TRUE(config.contains("rules"));
  EXPECT_TRUE(config["rules"].is_null());  // present, so no MATCH rule is added
  EXPECT_TRUE(config["sniffer"].is_null());
  EXPECT_EQ(run("proxies:\nproxy-providers:\nproxy-groups: [{name: G, type: select}]\n")->profile.groups.size(), 1u);
  EXPECT_EQ(run("proxies:\n").error(), "订阅没有可用节点");
}

TEST(Normalize, ProviderOnlySubscriptionsWithGroupsPass) {
  auto result = run(R"(
proxy-providers: {p: {type: http, url: 'https://p.example/p'}}
proxy-groups: [{name: G, type: select, use: [p]}]
)");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->profile.nodes.empty());
  EXPECT_EQ(result->profile.groups, (std::vector<Group>{{"G", {}}}));
  EXPECT_EQ(config_json(*result)["rules"], ordered_json::parse(R"(["MATCH,G"])"));
}

TEST(Normalize, NamesAreCaseSensitiveAndBuiltInsAreNotNodes) {
  auto result = run(R"(
proxies:
  - {name: global, type: ss}
  - {name: LAN, type: direct}
  - {name: dns-out, type: dns}
  - {name: block, type: reject}
  - {name: "true", type: Direct}
)");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->profile.nodes, (std::vector<Node>{{"global", "ss"}, {"true", "Direct"}}));
  EXPECT_EQ(result->profile.groups.at(0).members, (std::vector<std::string>{"global", "true"}));
  // The name "true" stays a string when written back.
  ordered_json config = config_json(*result);
  EXPECT_EQ(config["proxy-groups"][0]["proxies"][1], "true");
}

TEST(Normalize, AnchorsTagsAndMergeKeysAreLookedThrough) {
  auto result = run(R"(
base: &base {type: vmess, server: s.example, port: 443, uuid: u}
proxies: !list
  - !node {<<: *base, name: merged}
  - {name: !!str 123, type: !t ss}
proxy-groups: [{name: G, type: select, proxies: [merged, !!str 123]}]
)");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->profile.nodes, (std::vector<Node>{{"merged", "vmess"}, {"123", "ss"}}));
  EXPECT_EQ(result->profile.groups, (std::vector<Group>{{"G", {"merged", "123"}}}));
}

TEST(Normalize, EscapedControlCharactersSurviveTheRoundTrip) {
  auto result = run("proxies: [{name: \"a\\x01\\u0085b\", type: ss}]\n");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->profile.nodes.at(0).name, "a\x01\xC2\x85" "b");
  auto again = run(result->config);
  ASSERT_TRUE(again) << again.error() << result->config;
  EXPECT_EQ(again->profile, result->profile);
}

TEST(Normalize, AliasBombsAreRefused) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = c;
  }
  bomb += kTwoNodes;
  EXPECT_EQ(run(bomb).error(), "订阅不是有效的 Clash YAML 配置");
}

TEST(Normalize, DeepNestingIsRefused) {
  std::string deep = std::string(kTwoNodes) + "sniffer: " + std::string(200, '[') + std::string(200, ']') + "\n";
  EXPECT_EQ(run(deep).error(), "订阅不是有效的 Clash YAML 配置");
}

TEST(Normalize, OwnOutputGivesTheSameResult) {
  const std::string inputs[] = {
      kTwoNodes,
      std::string(kTwoNodes) + "rule-providers: {r: {type: http, url: 'https://r/x', path: a}}\n",
      "proxy-providers: {p: {type: http, url: 'https://p/x'}}\nproxy-groups: [{name: G, type: select, use: [p]}]\n",
      std::string(kTwoNodes) + "proxy-groups: [{name: G, type: select, proxies: [HK 1]}]\nrules: [MATCH,G]\n",
  };
  for (const auto& input : inputs) {
    for (bool tun : {false, true}) {
      auto first = run(input, 7, tun);
      ASSERT_TRUE(first) << first.error();
      auto second = run(first->config, 7, tun);
      ASSERT_TRUE(second) << second.error() << "\n" << first->config;
      EXPECT_EQ(second->profile, first->profile);
      // Same content; only the place of added keys may differ.
      nlohmann::json a = config_json(*first);
      nlohmann::json b = config_json(*second);
      EXPECT_EQ(a, b) << first->config << "\n----\n" << second->config;
    }
  }
}

TEST(Normalize, KeyAndText) {
  auto doc = yaml::YamlDocument::parse("{name: a, port: 1, q: 'x', t: !tag y, n: ~}");
  ASSERT_TRUE(doc);
  fy_node* root = doc->root();
  EXPECT_EQ(text(root, "name"), "a");
  EXPECT_EQ(text(root, "port"), "");
  EXPECT_EQ(text(root, "q"), "x");
  EXPECT_EQ(text(root, "t"), "y");
  EXPECT_EQ(text(root, "n"), "");
  EXPECT_EQ(text(root, "missing"), "");
  EXPECT_EQ(text(yaml::find(root, "name"), "name"), "");
  fy_node* k = key(doc->get(), "123");
  EXPECT_TRUE(yaml::is_string(k));
  EXPECT_EQ(yaml::scalar_text(k), "123");
  yaml::discard(k);
}

}  // namespace
}  // namespace orvalo::subscription
