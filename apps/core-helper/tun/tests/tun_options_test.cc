// TUN options from a "start" request: the configuration's tun and dns
// sections and the user's settings.
#include <gtest/gtest.h>

#include "tun/tun_session.h"

namespace orvalo::helper::tun {
namespace {

const char* kConfig = R"(proxies: []
tun:
  auto-route: true
  device: utun190
  dns-hijack: [any:53, tcp://any:53]
  enable: true
  inet6-address: [fdfe:ed00:2382::1/126]
  route-exclude-address: [10.0.0.0/8, fc00::/7]
  stack: mixed
dns:
  enhanced-mode: fake-ip
  fake-ip-range: 198.19.0.1/16
)";

TEST(TunOptionsTest, TakesSectionsAndSettings) {
  const nlohmann::json request = {
      {"op", "start"}, {"config", kConfig}, {"settings", {{"mtu", 1400}, {"ipv6", false}, {"stack", "system"}}}};
  auto options = tun_options_from_start(request);
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->device, "utun190");
  EXPECT_EQ(options->mtu, 1400u);
  EXPECT_FALSE(options->ipv6);
  EXPECT_EQ(options->stack, "system");
  EXPECT_TRUE(options->hijack_dns);
  EXPECT_EQ(options->route_exclude, (std::vector<std::string>{"10.0.0.0/8", "fc00::/7"}));
  EXPECT_EQ(options->inet6_addresses, (std::vector<std::string>{"fdfe:ed00:2382::1/126"}));
  EXPECT_EQ(options->fake_ip_range, "198.19.0.1/16");
  EXPECT_TRUE(options->auto_route);
  EXPECT_FALSE(options->strict_route) << "off unless the configuration says so";

  std::string strict = kConfig;
  strict.replace(strict.find("auto-route: true"), 16, "auto-route: false\n  strict-route: true");
  auto strict_options = tun_options_from_start(nlohmann::json{{"config", strict}});
  ASSERT_TRUE(strict_options.has_value()) << strict_options.error();
  EXPECT_FALSE(strict_options->auto_route);
  EXPECT_TRUE(strict_options->strict_route);
  EXPECT_TRUE(strict_options->ipv6) << "the settings' default";
  EXPECT_FALSE(strict_options->redir_host);
}

TEST(TunOptionsTest, RealAnswersOnlyWithTheUsersOwnRedirHostSettings) {
  struct Case {
    nlohmann::json dns;
    bool redir_host;
  };
  const Case cases[] = {
      {{{"custom", true}, {"mode", "redir-host"}}, true},
      {{{"custom", false}, {"mode", "redir-host"}}, false},
      {{{"custom", true}, {"mode", "fake-ip"}}, false},
      {{{"mode", "redir-host"}}, false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    nlohmann::json settings = {{"mtu", 1500}};
    if (!c.dns.is_null()) settings["dns"] = c.dns;
    auto options = tun_options_from_start(nlohmann::json{{"config", kConfig}, {"settings", settings}});
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(options->redir_host, c.redir_host) << c.dns.dump();
  }
}

TEST(TunOptionsTest, RefusesWhatCannotWork) {
  struct Case {
    const char* name;
    nlohmann::json request;
    std::string message;
  };
  const std::string bad_device = std::string(kConfig).replace(std::string(kConfig).find("utun190"), 7, "a/b");
  const std::string long_device =
      std::string(kConfig).replace(std::string(kConfig).find("utun190"), 7, "sixteen-chars-xx");
  const std::string bad_range = std::string(kConfig).replace(std::string(kConfig).find("198.19.0.1/16"), 13, "x");
  const std::vector<Case> cases = {
      {"no config", {{"op", "start"}}, "start 请求缺少配置"},
      {"device with a slash", {{"config", bad_device}}, "Invalid TUN device name"},
      {"device name too long", {{"config", long_device}}, "Invalid TUN device name"},
      {"fake range", {{"config", bad_range}}, "Invalid fake-ip-range"},
      {"mtu", {{"config", kConfig}, {"settings", {{"mtu", 9001}}}}, "MTU must be between 1280 and 9000"},
  };
  for (const auto& c : cases) {
    auto options = tun_options_from_start(c.request);
    ASSERT_FALSE(options.has_value()) << c.name;
    EXPECT_EQ(options.error(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace orvalo::helper::tun
