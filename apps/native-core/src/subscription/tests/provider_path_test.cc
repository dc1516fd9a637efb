// Provider `path` values from a subscription never reach the core: every
// provider's cache file is renamed to a fixed name inside ./providers/, made
// from the section and the provider's position (never its name or path), and
// file-naming options elsewhere in a provider are refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "subscription/normalize.h"
#include "subscription/tests/yaml_json.h"

namespace orvalo::subscription {
namespace {

using nlohmann::ordered_json;

constexpr const char* kNode =
    "proxies:\n  - {name: HK 1, type: ss, server: a.example, port: 443, cipher: aes-128-gcm, password: p}\n";

ordered_json normalized(const std::string& text) {
  auto result = normalize(text, 0, kSessionPlaceholderSecret, false);
  EXPECT_TRUE(result) << result.error() << "\n" << text;
  if (!result) return {};
  auto parsed = testing_support::yaml_json(result->config);
  EXPECT_TRUE(parsed) << result->config;
  return parsed.value_or(ordered_json());
}

TEST(ProviderPath, EveryWrittenPathIsReplacedByAFixedNameInsideProviders) {
  const std::string paths[] = {
      "../../.config/autostart/evil.desktop",
      "./providers/../../settings.json",
      "/etc/cron.d/evil",
      "/root/.ssh/authorized_keys",
      "~/.bashrc",
      "..\\\\..\\\\settings.json",
      "C:\\\\Windows\\\\System32\\\\drivers\\\\etc\\\\hosts",
      "\"./providers/x.yaml\\0../../etc/passwd\"",
      "\"\\u0000\"",
      "'" + std::string(5000, 'a') + "/../x'",
      "'file:///etc/passwd'",
      "'$HOME/x'",
      "!custom ../x",
      "[../a, ../b]",
      "{nested: ../x}",
      "12",
      "''",
      "~",
  };
  for (const auto& path : paths) {
    for (const char* section : {"rule-providers", "proxy-providers"}) {
      const std::string text = std::string(kNode) + section +
                               ":\n  '../../escape': {type: http, url: 'https://r.example/a', path: " + path +
                               "}\n  second: {type: http, url: 'https://r.example/b', path: " + path + "}\n";
      auto config = normalized(text);
      ASSERT_TRUE(config.contains(section)) << path;
      auto& providers = config[section];
      EXPECT_EQ(providers["../../escape"]["path"], "./providers/" + std::string(section) + "-0.yaml") << path;
      EXPECT_EQ(providers["second"]["path"], "./providers/" + std::string(section) + "-1.yaml") << path;
    }
  }
}

// Other keys of a provider that could name a file are refused outright, at
// any depth; `path` inside a nested option block (a health check's URL path)
// is not a file name and stays.
TEST(ProviderPath, FileNamingOptionsInsideAProviderAreRefused) {
  struct Case {
    const char* provider;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"{type: http, url: 'https://r.example/a', cache-path: /tmp/x}", "订阅包含不允许的文件路径参数"},
      {"{type: http, url: 'https://r.example/a', override: {dir-path: ../x}}", "订阅包含不允许的文件路径参数"},
      {"{type: http, url: 'https://r.example/a', ca: /etc/ssl/certs/ca.pem}", "订阅包含不允许的本机文件引用"},
      {"{type: file, path: ./providers/x.yaml}", "第一版仅支持 HTTPS provider"},
      {"{type: http, url: 'file:///etc/passwd'}", "provider 必须使用 HTTPS"},
      {"{type: http, url: 'http://r.example/a'}", "provider 必须使用 HTTPS"},
      {"{type: http, url: 'https://r.example/a', health-check: {enable: true, url: 'https://t/g', path: /x}}",
       nullptr},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(kNode) + "proxy-providers:\n  p: " + c.provider + "\n";
    auto result = normalize(text, 0, kSessionPlaceholderSecret, false);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.provider << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.provider;
      EXPECT_EQ(result.error(), c.error) << c.provider;
    }
  }
}

// A file reference cannot hide behind YAML's own indirections: aliases and
// merge keys are resolved before screening, so what the core would read is
// what is screened, also when the anchor stands in a section that is dropped.
TEST(ProviderPath, AliasesAndMergeKeysAreScreenedAsResolved) {
  struct Case {
    const char* name;
    std::string yaml;
    const char* error;
  };
  const Case cases[] = {
      {"alias from a dropped section",
       "dns: {x: &file /etc/ssl/private/ca.pem}\n"
       "proxies: [{name: a, type: trojan, server: a.example, port: 443, password: p, ca: *file}]\n",
       "订阅包含不允许的本机文件引用"},
      {"merged option block",
       "x-opts: &opts {cache-path: /tmp/x}\n"
       "proxies: [{name: a, type: trojan, server: a.example, port: 443, password: p, <<: *opts}]\n",
       "订阅包含不允许的文件路径参数"},
      {"merged provider",
       std::string(kNode) + "x: &p {type: http, url: 'https://r.example/a', dir-path: /etc}\n"
       "rule-providers: {r: {<<: *p}}\n",
       "订阅包含不允许的文件路径参数"},
      {"private key by alias",
       "k: &key /home/u/.ssh/id_ed25519\n"
       "proxies: [{name: a, type: ss, server: a.example, port: 443, cipher: aes-128-gcm, password: p, "
       "private-key: *key}]\n",
       "订阅私钥必须为内联内容"},
  };
  for (const auto& c : cases) {
    auto result = normalize(c.yaml, 0, kSessionPlaceholderSecret, false);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace orvalo::subscription
