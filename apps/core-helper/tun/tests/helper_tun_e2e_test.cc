// The whole TUN road with the real helper: the client's service module
// installs the service (the authoriser runs the staged copy directly, inside
// the client namespace of netns_fixture.h, so the service and its TUN
// sessions live there), asks it for a session, starts that session over the
// control channel with a configuration whose only node is the namespace's
// SOCKS5 node, and the client namespace's lookups and connections are
// carried through the node. Stopping the session, and killing its helper,
// both leave the namespace's routes and rules as they were; removing the
// service leaves nothing installed.
#include "control/exchange.h"
#include "netns_fixture.h"
#include "service/service.h"

namespace {

using namespace orvalo;
using namespace orvalo::tun_testing;

std::string runtime_config(const std::string& node_address, bool strict_route = false) {
  return "proxies:\n"
         "  - {name: node, type: socks5, server: " + node_address + ", port: 1080}\n"
         "proxy-groups:\n"
         "  - {name: exit, type: select, proxies: [node]}\n"
         "rules:\n"
         "  - MATCH,exit\n"
         "tun:\n"
         "  auto-detect-interface: true\n"
         "  auto-route: true\n"
         "  device: utun100\n"
         "  dns-hijack: [any:53, tcp://any:53]\n"
         "  enable: true\n"
         "  inet6-address: [fdfe:ed00:0::1/126]\n"
         "  route-exclude-address: [0.0.0.0/8, 10.0.0.0/8, 127.0.0.0/8, 169.254.0.0/16, 172.16.0.0/12,\n"
         "    192.168.0.0/16, 224.0.0.0/4, 255.255.255.255/32, fc00::/7, fe80::/10, ff00::/8]\n"
         "  stack: mixed\n"
         "  strict-route: " + std::string(strict_route ? "true" : "false") + "\n"
         "dns:\n"
         "  enable: true\n"
         "  enhanced-mode: fake-ip\n"
         "  fake-ip-range: 198.19.0.1/16\n"
         "  ipv6: true\n"
         "  listen: 127.0.0.1:53\n";
}

class HelperTunTest : public NetnsFixture {
 protected:
  void SetUp() override {
    NetnsFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    char pattern[] = "/tmp/orvalo-tun-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "app");
    helper_ = root_ / "app" / "orvalo-core-helper";
    fs::copy_file(ORVALO_HELPER_PATH, helper_);
    setenv("ORVALO_SERVICE_ROOT", root_.c_str(), 1);
    options_.root = root_;
    options_.uid = 0;  // the test is the client, and it runs as root
    options_.authorizer = root_ / "authorizer";
    std::ofstream(options_.authorizer) << "#!/bin/sh\nexec ip netns exec " << client_ << " \"$@\"\n";
    fs::permissions(options_.authorizer, fs::perms::owner_all);
  }
  void TearDown() override {
    if (!root_.empty()) {
      (void)service::authorize(options_, helper_, false);
      unsetenv("ORVALO_SERVICE_ROOT");
      fs::remove_all(root_);
    }
    NetnsFixture::TearDown();
  }

  // A started TUN session: its control connection and socket path.
  struct Started {
    control::Connection connection;
    std::string socket;
  };
  std::optional<Started> start_tun(bool ipv6 = true, bool strict_route = false) {
    auto granted = service::session(options_, helper_);
    EXPECT_TRUE(granted.has_value()) << (granted ? "" : granted.error());
    if (!granted) return std::nullopt;
    auto connection = helper_process::connect_session(granted->first);
    EXPECT_TRUE(connection.has_value());
    if (!connection) return std::nullopt;
    const Json settings = {{"stack", "mixed"}, {"mtu", 1500}, {"ipv6", ipv6}, {"allow_lan", false},
                           {"log_level", "warning"}, {"delay_timeout", 5000}};
    const Json start = {{"op", "start"},     {"tun", true},          {"system_proxy", false},
                        {"token", granted->second}, {"config", runtime_config(subnet_ + "2", strict_route)},
                        {"settings", settings}, {"group", "exit"}, {"node", "node"}, {"mode", "rule"}};
    auto answer = control::exchange(*connection, start);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message);
    if (!answer) return std::nullopt;
    return Started{std::move(*connection), granted->first};
  }

  bool state_returns_to(const std::string& before, bool with_rules) {
    for (int i = 0; i < 300; ++i) {  // up to 15 s: generous under load
      if (client_state(with_rules) == before) return true;
      usleep(50000);
    }
    return false;
  }

  fs::path root_;
  fs::path helper_;
  service::Options options_;
};

TEST_F(HelperTunTest, InstalledServiceCarriesTheClientNamespaceThroughTheNode) {
  const std::string before = client_state(true);
  auto installed = service::manage(options_, helper_, true);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(installed->installed && installed->running && installed->compatible);

  auto session = start_tun();
  ASSERT_TRUE(session.has_value());
  auto status = control::exchange(session->connection, Json{{"op", "status"}});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["tun"], true);

  const std::string lookup = run("ip netns exec " + client_ + " getent ahostsv4 tun-test.example");
  EXPECT_NE(lookup.find("198.19."), std::string::npos) << lookup;
  EXPECT_EQ(run("ip netns exec " + client_ + " curl -sS --max-time 15 http://tun-test.example:18080/"), kMarker);
  auto connections = control::exchange(session->connection, Json{{"op", "status"}});
  ASSERT_TRUE(connections.has_value());
  EXPECT_GT((*connections)["stats"]["download_total"].get<std::uint64_t>(), 0u);

  // A clean stop.
  EXPECT_TRUE(control::exchange(session->connection, Json{{"op", "stop"}}).has_value());
  session->connection.close();
  EXPECT_TRUE(state_returns_to(before, true)) << client_state(true);

  // A helper that dies: the service clears what it left.
  session = start_tun();
  ASSERT_TRUE(session.has_value());
  const pid_t pid = tun_helper();
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  EXPECT_TRUE(state_returns_to(before, true)) << client_state(true);

  // The device taken away under a running session: status says TUN is off
  // (the client then shows the session as failed), and stop still cleans up.
  session = start_tun();
  ASSERT_TRUE(session.has_value());
  ASSERT_EQ(std::system(("ip -n " + client_ + " link del utun100").c_str()), 0);
  bool lost = false;
  for (int i = 0; i < 300 && !lost; ++i) {
    auto answer = control::exchange(session->connection, Json{{"op", "status"}});
    ASSERT_TRUE(answer.has_value());
    lost = (*answer)["tun"] == false;
    if (!lost) usleep(50000);
  }
  EXPECT_TRUE(lost);
  EXPECT_TRUE(control::exchange(session->connection, Json{{"op", "stop"}}).has_value());
  session->connection.close();
  EXPECT_TRUE(state_returns_to(before, true)) << client_state(true);

  // IPv6 off with strict routing: IPv6 is refused rather than passing the
  // capture, and the session's IPv6 rules go with it.
  session = start_tun(false, true);
  ASSERT_TRUE(session.has_value());
  const std::string rules6 = run("ip -n " + client_ + " -6 rule show");
  EXPECT_NE(rules6.find("unreachable"), std::string::npos) << rules6;
  EXPECT_EQ(run("ip -n " + client_ + " -6 route show table " + std::to_string(0x4f52)), "") << "no IPv6 capture";
  EXPECT_EQ(run("ip netns exec " + client_ + " curl -sS -g --max-time 15 http://tun-test.example:18080/"), kMarker);
  EXPECT_TRUE(control::exchange(session->connection, Json{{"op", "stop"}}).has_value());
  session->connection.close();
  EXPECT_TRUE(state_returns_to(before, true)) << client_state(true);

  // A machine without IPv6: the session starts anyway and captures IPv4.
  ASSERT_EQ(std::system(("ip netns exec " + client_ + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1").c_str()), 0);
  const std::string without_ipv6 = client_state(true);
  session = start_tun();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(run("ip netns exec " + client_ + " curl -sS --max-time 15 http://tun-test.example:18080/"), kMarker);
  EXPECT_EQ(run("ip -n " + client_ + " -6 rule show").find("9002:"), std::string::npos);
  EXPECT_TRUE(control::exchange(session->connection, Json{{"op", "stop"}}).has_value());
  session->connection.close();
  EXPECT_TRUE(state_returns_to(without_ipv6, true)) << client_state(true);

  auto removed = service::manage(options_, helper_, false);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(removed->installed);
}

}  // namespace
