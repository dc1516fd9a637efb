#include "subscription/materialize.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "subscription/limits.h"
#include "subscription/tests/yaml_json.h"
#include "testing/loopback_server.h"

namespace orvalo::subscription {
namespace {

using nlohmann::ordered_json;
using testing_support::yaml_json;

// A fetch that serves fixed texts and records what was asked for.
struct FakeFetch {
  std::map<std::string, std::expected<std::string, std::string>, std::less<>> answers;
  mutable std::vector<std::string> asked;

  Fetch fn() const {
    return [this](std::string_view address) -> std::expected<std::string, std::string> {
      asked.emplace_back(address);
      auto it = answers.find(address);
      if (it == answers.end()) return std::unexpected("订阅下载失败（HTTP 404）");
      return it->second;
    };
  }
};

const FakeFetch kProviders{{
    {"https://p/1", "proxies:\n  - {name: HK 1, type: ss}\n  - {name: JP 1, type: vmess}\n  - {name: HK 2, type: trojan}\n"},
    {"https://p/2", "proxies:\n  - {name: US 1, type: ss}\n  - {name: JP 2, type: ss}\nrules: [ignored]\n"},
    {"https://p/notyaml", "proxies: [\n"},
    {"https://p/noproxies", "nodes: []\n"},
    {"https://p/proxiesmap", "proxies: {a: 1}\n"},
    {"https://p/fail", std::unexpected("订阅不是有效 UTF-8 文本")},
}};

ordered_json expanded_json(const std::string& subscription, const FakeFetch& fetch = kProviders) {
  auto result = materialize_with(subscription, fetch.fn());
  EXPECT_TRUE(result) << result.error();
  if (!result) return nullptr;
  auto parsed = yaml_json(*result);
  EXPECT_TRUE(parsed) << *result;
  return parsed.value_or(ordered_json());
}

ordered_json names(const ordered_json& proxies) {
  ordered_json out = ordered_json::array();
  for (const auto& p : proxies) out.push_back(p["name"]);
  return out;
}

TEST(Materialize, ProviderNodesJoinTheOwnListInProviderOrder) {
  ordered_json doc = expanded_json(R"(
mode: rule
proxy-providers:
  b: {type: http, url: 'https://p/2'}
  a: {type: http, url: 'https://p/1', interval: 3600}
proxy-groups: [{name: G, type: select, use: [a, b]}]
)");
  EXPECT_FALSE(doc.contains("proxy-providers"));
  EXPECT_EQ(names(doc["proxies"]), ordered_json::parse(R"(["US 1","JP 2","HK 1","JP 1","HK 2"])"));
  EXPECT_EQ(doc["proxy-groups"][0], ordered_json::parse(R"({"name":"G","type":"select","proxies":["HK 1","JP 1","HK 2","US 1","JP 2"]})"));
  EXPECT_EQ(doc["mode"], "rule");
}

TEST(Materialize, ProviderSectionIsReplacedByTheLastKey) {
  auto result = materialize_with("a: 1\nproxy-providers: {}\nb: 2\nc: 3\n", kProviders.fn());
  ASSERT_TRUE(result) << result.error();
  auto doc = yaml_json(*result);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c", "b"}));
}

TEST(Materialize, ProviderFiltersKeepAndDrop) {
  struct Case {
    const char* options;
    const char* kept;
  };
  const Case cases[] = {
      {"filter: HK", R"(["HK 1","HK 2"])"},
      {"exclude-filter: '^HK'", R"(["JP 1"])"},
      {"exclude-type: 'ss | vmess'", R"(["HK 2"])"},
      {"exclude-type: 'ss|'", R"(["JP 1","HK 2"])"},
      {"exclude-type: SS", R"(["HK 1","JP 1","HK 2"])"},
      {"filter: '(?i)hk', exclude-filter: '2$'", R"(["HK 1"])"},
      {"filter: 12", R"(["HK 1","JP 1","HK 2"])"},  // not a string: no condition
      {"filter: 'JP|HK', exclude-type: trojan", R"(["HK 1","JP 1"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ordered_json doc = expanded_json(std::string("proxy-providers:\n  a: {type: http, url: 'https://p/1', ") +
                                     c.options + "}\nproxy-groups: [{name: G, type: select, use: [a]}]\n");
    EXPECT_EQ(names(doc["proxies"]), ordered_json::parse(c.kept));
    EXPECT_EQ(doc["proxy-groups"][0]["proxies"], ordered_json::parse(c.kept));
  }
}

TEST(Materialize, GroupExpansion) {
  const std::string providers = R"(
proxies: [{name: A, type: ss}, {name: JP own, type: vmess}]
proxy-providers:
  p1: {type: http, url: 'https://p/1'}
  p2: {type: http, url: 'https://p/2'}
)";
  struct Case {
    const char* group;
    const char* expected;
  };
  const Case cases[] = {
      {"{name: G, type: select, proxies: [A], include-all: true}",
       R"({"name":"G","type":"select","proxies":["A","A","JP own","HK 1","JP 1","HK 2","US 1","JP 2"]})"},
      {"{name: G, type: select, include-all-proxies: true}", R"({"name":"G","type":"select","proxies":["A","JP own"]})"},
      {"{name: G, type: select, include-all-providers: true, filter: JP}",
       R"({"name":"G","type":"select","filter":"JP","proxies":["JP 1","JP 2"]})"},
      {"{name: G, type: select, include-all-providers: true, include-all-proxies: true, exclude-type: ss}",
       R"({"name":"G","type":"select","exclude-type":"ss","proxies":["JP own","JP 1","HK 2"]})"},
      {"{name: G, type: select, include-all: 'true'}", R"({"name":"G","type":"select","include-all":"true"})"},
      {"{name: G, type: select, include-all: 1, filter: '(unclosed'}",
       R"({"name":"G","type":"select","include-all":1,"filter":"(unclosed"})"},
      {"{name: G, type: select, proxies: [A], use: [p1], filter: JP}",
       R"({"name":"G","type":"select","proxies":["A","JP 1"],"filter":"JP"})"},
      {"{name: G, type: select, use: [p2, p1], exclude-filter: HK}",
       R"({"name":"G","type":"select","exclude-filter":"HK","proxies":["US 1","JP 2","JP 1"]})"},
      {"{name: G, type: select, include-all-proxies: true, use: [p2]}",
       R"({"name":"G","type":"select","proxies":["A","JP own","US 1","JP 2"]})"},
      {"{name: G, type: url-test, use: []}", R"({"name":"G","type":"url-test","proxies":[]})"},
      {"{name: G, type: select, proxies: [A, B], filter: x}",
       R"({"name":"G","type":"select","proxies":["A","B"],"filter":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    ordered_json doc = expanded_json(providers + "proxy-groups:\n  - " + c.group + "\n");
    EXPECT_EQ(doc["proxy-groups"][0], ordered_json::parse(c.expected));
  }
}

TEST(Materialize, FiltersRunInLinearTime) {
  // A pattern that backtracking engines take exponential time on, against a
  // long name it almost matches; RE2 answers at once.
  FakeFetch fetch;
  std::string long_name = std::string(20000, 'a') + "!";
  fetch.answers.emplace("https://p/long", "proxies:\n  - {name: '" + long_name + "', type: ss}\n  - {name: aaa, type: ss}\n");
  auto result = materialize_with(
      "proxy-providers: {p: {type: http, url: 'https://p/long', filter: '^(a+)+$'}}\n"
      "proxy-groups: [{name: G, type: select, use: [p], exclude-filter: '(a|aa)+!'}]\n",
      fetch.fn());
  ASSERT_TRUE(result) << result.error();
  auto doc = yaml_json(*result);
  EXPECT_EQ(names((*doc)["proxies"]), ordered_json::parse(R"(["aaa"])"));
  EXPECT_EQ((*doc)["proxy-groups"][0]["proxies"], ordered_json::parse(R"(["aaa"])"));
}

TEST(Materialize, FirstNodeOfARepeatedNameDecidesUseFilters) {
  // p1 brings its own "HK 1" after ours; the filter looks at the first one.
  ordered_json doc = expanded_json(R"(
proxies: [{name: HK 1, type: direct-ish}]
proxy-providers: {p1: {type: http, url: 'https://p/1'}}
proxy-groups: [{name: G, type: select, use: [p1], exclude-type: direct-ish}]
)");
  EXPECT_EQ(doc["proxy-groups"][0]["proxies"], ordered_json::parse(R"(["JP 1","HK 2"])"));
}

TEST(Materialize, WithoutProvidersTheContentIsUnchanged) {
  const std::string text = "proxies:\n- name: a\n  type: ss\n  port: 443\nproxy-groups:\n- name: g\n  type: select\n"
                           "  proxies:\n  - a\nrules:\n- MATCH,g\nextra: {keep: true}\n";
  FakeFetch fetch = kProviders;
  fetch.asked.clear();
  auto result = materialize_with(text, fetch.fn());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(yaml_json(*result), yaml_json(text));
  EXPECT_TRUE(fetch.asked.empty());
}

struct FailureCase {
  const char* name;
  std::string yaml;
  const char* error;
};

TEST(Materialize, FailuresAndTheirMessages) {
  const std::string group_p1 = "proxy-groups: [{name: G, type: select, use: [p1]}]\n";
  std::string many = "proxy-providers:\n";
  for (int i = 0; i < 33; ++i) many += "  p" + std::to_string(i) + ": {type: http, url: 'https://p/1'}\n";
  const FailureCase cases[] = {
      {"syntax", "a: [", "订阅不是 Clash YAML"},
      {"invalid utf-8", "a: \xC3\x28\n", "订阅不是 Clash YAML"},
      {"not mapping", "[1]", "订阅必须为完整 Clash 配置"},
      {"providers list", "proxy-providers: [a]\n", "无效的 proxy-providers"},
      {"providers empty value", "proxy-providers:\n", "无效的 proxy-providers"},
      {"33 providers", many, "订阅 provider 过多"},
      {"override", "proxy-providers: {p1: {type: http, url: 'https://p/1', override: {udp: true}}}\n",
       "第一版暂不支持 provider override，请由面板输出完整节点参数"},
      {"file provider", "proxy-providers: {p1: {type: file, path: /etc/x}}\n", "仅支持 HTTPS 节点 provider"},
      {"provider not mapping", "proxy-providers: {p1: https://p/1}\n", "仅支持 HTTPS 节点 provider"},
      {"no url", "proxy-providers: {p1: {type: http}}\n", "provider 缺少地址"},
      {"fetch message", "proxy-providers: {p1: {type: http, url: 'https://p/fail'}}\n", "订阅不是有效 UTF-8 文本"},
      {"fetch 404", "proxy-providers: {p1: {type: http, url: 'https://p/missing'}}\n", "订阅下载失败（HTTP 404）"},
      {"not yaml", "proxy-providers: {p1: {type: http, url: 'https://p/notyaml'}}\n", "节点 provider 格式错误"},
      {"no proxies", "proxy-providers: {p1: {type: http, url: 'https://p/noproxies'}}\n", "节点 provider 缺少 proxies"},
      {"proxies map", "proxy-providers: {p1: {type: http, url: 'https://p/proxiesmap'}}\n", "节点 provider 缺少 proxies"},
      {"bad provider filter", "proxy-providers: {p1: {type: http, url: 'https://p/1', filter: '(a'}}\n",
       "订阅节点筛选表达式无效或不受支持"},
      {"backreference", "proxy-providers: {p1: {type: http, url: 'https://p/1', exclude-filter: '(a)\\1'}}\n",
       "订阅节点筛选表达式无效或不受支持"},
      {"lookahead", "proxy-providers: {p1: {type: http, url: 'https://p/1', filter: '^(?!HK)'}}\n",
       "订阅节点筛选表达式无效或不受支持"},
      {"numeric provider name", "proxy-providers: {1: {type: http, url: 'https://p/1'}}\n", "无效 provider 名称"},
      {"proxies not a list", "proxies: {a: 1}\nproxy-providers: {p1: {type: http, url: 'https://p/1'}}\n",
       "proxies 必须是数组"},
      {"group not mapping", "proxy-groups: [G]\n", "策略组格式错误"},
      {"group proxies map", "proxy-groups: [{name: G, include-all: true, proxies: {a: 1}}]\n", "策略组 proxies 格式错误"},
      {"use proxies map", "proxy-providers: {p1: {type: http, url: 'https://p/1'}}\nproxy-groups: [{name: G, use: [p1], proxies: x}]\n",
       "策略组 proxies 格式错误"},
      {"use not list", "proxy-providers: {p1: {type: http, url: 'https://p/1'}}\nproxy-groups: [{name: G, use: p1}]\n",
       "策略组 use 格式错误"},
      {"use unknown", "proxy-providers: {p1: {type: http, url: 'https://p/1'}}\nproxy-groups: [{name: G, use: [missing]}]\n",
       "策略组引用了未知 provider"},
      {"use without providers", group_p1, "策略组引用了未知 provider"},
      {"use number", "proxy-providers: {p1: {type: http, url: 'https://p/1'}}\nproxy-groups: [{name: G, use: [1]}]\n",
       "策略组引用了未知 provider"},
      {"bad group filter", "proxies: [{name: a, type: ss}]\nproxy-groups: [{name: G, include-all: true, filter: '[z-a]'}]\n",
       "订阅节点筛选表达式无效或不受支持"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = materialize_with(c.yaml, kProviders.fn());
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(Materialize, ProviderCountIsCheckedBeforeAnyDownload) {
  FakeFetch fetch = kProviders;
  fetch.asked.clear();
  std::string text = "proxy-providers:\n";
  for (int i = 0; i < 32; ++i) text += "  p" + std::to_string(i) + ": {type: http, url: 'https://p/1'}\n";
  auto ok = materialize_with(text, fetch.fn());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(fetch.asked.size(), 32u);
  fetch.asked.clear();
  text += "  p32: {type: http, url: 'https://p/1'}\n";
  EXPECT_EQ(materialize_with(text, fetch.fn()).error(), "订阅 provider 过多");
  EXPECT_TRUE(fetch.asked.empty());
}

TEST(Materialize, SizeLimits) {
  std::string over(kMaxSubscriptionBytes + 1, '#');
  EXPECT_EQ(materialize_with(over, kProviders.fn()).error(), "订阅超过 8 MiB 限制");
  // Own nodes and provider nodes, each well within the limit, that together
  // make the result too large.
  auto list = [](const char* prefix, std::size_t bytes) {
    std::string text = "proxies:\n";
    for (int i = 0; text.size() < bytes; ++i) text += std::string("- name: ") + prefix + std::to_string(i) + "\n  type: ss\n";
    return text;
  };
  FakeFetch fetch;
  fetch.answers.emplace("https://p/big", list("p", 5u << 20));
  auto result = materialize_with(list("own", 4u << 20) + "proxy-providers: {p: {type: http, url: 'https://p/big'}}\n",
                                 fetch.fn());
  ASSERT_FALSE(result) << result->size();
  EXPECT_EQ(result.error(), "展开后的订阅过大");
}

TEST(Materialize, RealDownloadsRefuseWhatDownloadRefuses) {
  auto ca = testing::TestCa::create();
  ::setenv("ORVALO_EXTRA_CA_FILE", ca.certificate_file().c_str(), 1);
  auto server = testing::LoopbackServer::https(ca);
  server->route("/nodes", testing::Response::text("proxies: [{name: X, type: ss}]\n"));
  auto ok = materialize("proxy-providers: {p: {type: http, url: '" + server->url("/nodes") + "'}}\n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_NE(ok->find("name: X"), std::string::npos);
  EXPECT_EQ(materialize("proxy-providers: {p: {type: http, url: '" + server->url("/gone") + "'}}\n").error(),
            "订阅下载失败（HTTP 404）");
  auto plain = testing::LoopbackServer::http();
  EXPECT_EQ(materialize("proxy-providers: {p: {type: http, url: '" + plain->url("/nodes") + "'}}\n").error(),
            "订阅必须使用 HTTPS");
  EXPECT_EQ(materialize("proxy-providers: {p: {type: http, url: 'file:///etc/passwd'}}\n").error(),
            "订阅必须使用 HTTPS");
  EXPECT_EQ(plain->request_count(), 0u);
  ::unsetenv("ORVALO_EXTRA_CA_FILE");
}

}  // namespace
}  // namespace orvalo::subscription
