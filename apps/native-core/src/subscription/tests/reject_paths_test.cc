#include "subscription/reject_paths.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvalo::subscription {
namespace {

constexpr const char* kFileRef = "订阅包含不允许的本机文件引用";
constexpr const char* kKeyInline = "订阅私钥必须为内联内容";
constexpr const char* kPathOption = "订阅包含不允许的文件路径参数";

struct Case {
  const char* name;
  std::string yaml;
  std::optional<std::string> error;  // nullopt: passes
};

std::string key44(char c = 'A') { return std::string(43, c) + "="; }

TEST(RejectPaths, ScreensKeysAndTheFourNamedValues) {
  const Case cases[] = {
      {"ca file", "{type: trojan, ca: /etc/ssl/ca.pem}", kFileRef},
      {"ca inline", "{ca: \"-----BEGIN CERTIFICATE-----\\nMIIB\\n-----END CERTIFICATE-----\"}", std::nullopt},
      {"ca number", "{ca: 0}", std::nullopt},
      {"ca null", "{ca: ~}", std::nullopt},
      {"ca list", "{ca: [/etc/a.pem]}", std::nullopt},
      {"certificate file", "{certificate: cert.pem}", kFileRef},
      {"ca-str file", "{ca-str: cert.pem}", kFileRef},
      {"ca-str empty", "{ca-str: ''}", kFileRef},
      {"capital Certificate", "{Certificate: cert.pem}", std::nullopt},
      {"certificate with key header only", "{certificate: \"-----BEGIN PRIVATE KEY-----\"}", kFileRef},
      {"private-key file", "{private-key: /home/u/key.pem}", kKeyInline},
      {"private-key inline", "{private-key: \"-----BEGIN EC PRIVATE KEY-----\\nx\"}", std::nullopt},
      {"private-key number", "{private-key: 12}", std::nullopt},
      {"wireguard 44", "{type: wireguard, private-key: " + key44() + "}", std::nullopt},
      {"wireguard 43", "{type: wireguard, private-key: " + std::string(43, 'A') + "}", kKeyInline},
      {"wireguard 45", "{type: wireguard, private-key: " + key44() + "A}", kKeyInline},
      {"hysteria2 44", "{type: hysteria2, private-key: " + key44() + "}", kKeyInline},
      {"wireguard type after key", "{private-key: " + key44() + ", type: wireguard}", std::nullopt},
      {"ca-path", "{ca-path: ''}", kPathOption},
      {"cert-path null", "{cert-path: ~}", kPathOption},
      {"exactly -path", "{-path: x}", kPathOption},
      {"short x-path is 6 bytes", "{x-path: 1}", kPathOption},
      {"path alone", "{ws-opts: {path: /ws, headers: {Host: a}}}", std::nullopt},
      {"pathname", "{my-paths: 1}", std::nullopt},
      {"nested deep", "[{a: [{b: {c: [{d: {ca: x.pem}}]}}]}]", kFileRef},
      {"tagged value", "{proxy: !custom {ca: /x.pem}}", kFileRef},
      {"tagged key value", "{ca: !custom /x.pem}", kFileRef},
      {"non-string key", "{1: {ca-path: x}}", kPathOption},
      {"rule strings untouched", "[\"DOMAIN,ca-path,DIRECT\", \"PROCESS-PATH,/usr/bin/x,DIRECT\"]", std::nullopt},
      {"scalar", "hello", std::nullopt},
      {"first failure decides", "[{ca-path: x}, {ca: y}]", kPathOption},
      {"first failure decides reversed", "[{ca: y}, {ca-path: x}]", kFileRef},
      {"key checks before the value", "{private-key-path: {ca: y}}", kPathOption},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = yaml::YamlDocument::parse(c.yaml);
    ASSERT_TRUE(doc);
    auto result = reject_paths(doc->root());
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
}

TEST(RejectPaths, WithoutSkipsOnlyTheNamedTopLevelEntry) {
  auto doc = yaml::YamlDocument::parse("{type: http, path: /etc/passwd, x: {path: 1}, health-path: 2}");
  ASSERT_TRUE(doc);
  auto result = reject_paths_without(doc->root(), "health-path");
  EXPECT_TRUE(result);
  auto nested = yaml::YamlDocument::parse("{path: 1, opts: {cache-path: x}}");
  ASSERT_TRUE(nested);
  EXPECT_EQ(reject_paths_without(nested->root(), "path").error(), kPathOption);
}

}  // namespace
}  // namespace orvalo::subscription
