// TUN mode end to end: the real `app --stdio` with the real helper.
//
// The test makes two network namespaces (netns_fixture.h): "client", whose
// only way out is a veth link, and "node", which holds the subscription's
// SOCKS5 node, a server reachable only through that node, the client's name
// server, a server the client may reach directly and a UDP echo server. The
// application itself runs in the test's own namespace; its service
// authoriser is replaced by a script that runs the staged helper inside the
// client namespace, so the installed service and the TUN sessions it starts
// capture that namespace's traffic and nothing of the machine's. The
// subscription comes from a loopback HTTPS server, so `prepare` is the real
// one: download, normalisation and validation by the helper.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/random_id.h"
#include "netns_fixture.h"
#include "session_e2e/tests/app_driver.h"
#include "testing/loopback_server.h"
#include "testing/test_ca.h"

namespace orvalo::e2e {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::Response;
using testing::TestCa;
using namespace tun_testing;

const fs::path kApp = fs::path(ORVALO_BIN_DIR) / "app";
const fs::path kHelper = fs::path(ORVALO_BIN_DIR) / "resources" / "orvalo-core-helper";
constexpr const char* kOwner = "0c5e2f9a7d3b41e6a8f0b2c4d6e8f0a1b3c5d7e9f1a2b4c6d8e0f1a3b5c7d9e2";
constexpr const char* kTunLost = "TUN 未就绪，请断开后重试";

class TunEndToEnd : public NetnsFixture {
 protected:
  void SetUp() override {
    NetnsFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!fs::exists(kApp) || !fs::exists(kHelper)) GTEST_SKIP() << "the app or the helper is not built";
    char pattern[] = "/tmp/orvalo-tun-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    for (const char* folder : {"tmp", "home", "work"}) fs::create_directories(root_ / folder);
    std::ofstream(root_ / "authorizer") << "#!/bin/sh\nexec ip netns exec " << client_ << " \"$@\"\n";
    fs::permissions(root_ / "authorizer", fs::perms::owner_all);

    ca_.emplace(TestCa::create());
    subscription_ = LoopbackServer::https(*ca_);
    subscription_->route("/sub", Response::text(subscription_text()));
  }

  void TearDown() override {
    app_.reset();
    NetnsFixture::TearDown();  // ends a service a failed test left in the namespace
    if (!root_.empty()) fs::remove_all(root_);
  }

  // One SOCKS5 node; the direct server's and the echo server's names and
  // the echo server's network go out directly, everything else through the node.
  std::string subscription_text() const {
    return "proxies:\n"
           "  - name: netns-node\n"
           "    type: socks5\n"
           "    server: " + subnet_ + "2\n"
           "    port: 1080\n"
           "proxy-groups:\n"
           "  - name: Proxy\n"
           "    type: select\n"
           "    proxies:\n"
           "      - netns-node\n"
           "rules:\n"
           "  - DOMAIN," + std::string(kDirectName) + ",DIRECT\n"
           "  - DOMAIN," + std::string(kEchoName) + ",DIRECT\n"
           "  - IP-CIDR," + std::string(kDnsServer) + "/32,DIRECT\n"
           "  - MATCH,Proxy\n";
  }

  void start_app() {
    const std::vector<std::string> environment = {
        "HOME=" + (root_ / "home").string(),
        "XDG_DATA_HOME=" + (root_ / "home" / "data").string(),
        "XDG_CONFIG_HOME=" + (root_ / "home" / "config").string(),
        "XDG_CACHE_HOME=" + (root_ / "home" / "cache").string(),
        "ORVALO_EXTRA_CA_FILE=" + ca_->certificate_file().string(),
        "ORVALO_SERVICE_ROOT=" + root_.string(),
        "ORVALO_SERVICE_AUTHORIZER=" + (root_ / "authorizer").string()};
    app_ = std::make_unique<AppDriver>(kApp, environment, root_ / "work");
  }

  // Installs the service, prepares the subscription and selects the node.
  void install_and_prepare() {
    start_app();
    EXPECT_EQ(app_->core("service-status")["ok"]["installed"], false);
    const json installed = app_->core("install-service", nullptr, 60s);
    ASSERT_TRUE(installed.contains("ok")) << installed.dump();
    EXPECT_EQ(installed["ok"]["installed"], true);
    EXPECT_EQ(installed["ok"]["running"], true);
    EXPECT_EQ(installed["ok"]["compatible"], true);
    EXPECT_TRUE(installed["ok"]["version"].is_string()) << installed.dump();

    const json prepared = app_->core("prepare", {{"url", subscription_->url("/sub")}, {"owner", kOwner}}, 120s);
    ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
    ASSERT_EQ(prepared["ok"]["phase"], "ready");
    const json selected = app_->core("select", {{"group", "Proxy"}, {"node", "netns-node"}});
    ASSERT_TRUE(selected.contains("ok")) << selected.dump();
  }

  json connect_tun() {
    const json connected = app_->core("connect", {{"tun", "true"}}, 90s);
    EXPECT_TRUE(connected.contains("ok")) << connected.dump();
    if (connected.contains("ok")) {
      EXPECT_EQ(connected["ok"]["phase"], "connected");
      EXPECT_EQ(connected["ok"]["tun"], true);
      EXPECT_EQ(connected["ok"]["system_proxy"], false);
    }
    return connected;
  }

  void uninstall() {
    const json removed = app_->core("uninstall-service", nullptr, 60s);
    ASSERT_TRUE(removed.contains("ok")) << removed.dump();
    EXPECT_EQ(removed["ok"]["installed"], false);
    EXPECT_EQ(app_->finish(), 0);
  }

  bool state_returns_to(const std::string& before) {
    for (int i = 0; i < 300; ++i) {  // up to 15 s: generous under load
      if (client_state(true) == before) return true;
      usleep(50000);
    }
    return false;
  }

  fs::path root_;
  std::optional<TestCa> ca_;
  std::unique_ptr<LoopbackServer> subscription_;
  std::unique_ptr<AppDriver> app_;
};

TEST_F(TunEndToEnd, ConnectWithTunCarriesTheClientNamespaceAndStopRestoresItsRoutes) {
  const std::string before = client_state(true);
  install_and_prepare();
  if (HasFatalFailure()) return;
  // Without a session the node's loopback server and its IPv6 server are
  // out of the client's reach.
  EXPECT_NE(run("ip netns exec " + client_ + " curl -sS --max-time 3 http://tun-test.example:18080/"), kMarker);
  const std::string url6 = "http://[" + std::string(kServer6) + "]:" + std::to_string(kServer6Port) + "/";
  EXPECT_NE(run("ip netns exec " + client_ + " curl -sS -g --max-time 3 " + url6), kMarker6);

  ASSERT_TRUE(connect_tun().contains("ok"));
  EXPECT_NE(client_state(true), before) << "the session routes the namespace into its device";

  // The client's lookup is answered from the fake range, and the connection
  // by that name reaches a server that only the node can see.
  EXPECT_EQ(client_lookup("tun-test.example").rfind("198.19.", 0), 0u);
  EXPECT_EQ(run("ip netns exec " + client_ + " curl -sS --max-time 15 http://tun-test.example:18080/"), kMarker);

  // A name the rules send out directly: the helper resolves it itself, and
  // its lookup must reach the real name server although that server's
  // address is captured like everything else (a fake answer would lead the
  // direct connection nowhere).
  const std::string direct_url = "http://" + std::string(kDirectName) + ":" + std::to_string(kDirectPort) + "/";
  EXPECT_EQ(run("ip netns exec " + client_ + " curl -sS --max-time 15 " + direct_url), kDirectMarker);

  // IPv6 is captured too (the settings' ipv6 is on by default) and carried
  // through the node like IPv4.
  EXPECT_EQ(run("ip netns exec " + client_ + " curl -sS -g --max-time 15 " + url6), kMarker6);
  // A DNS query over IPv6 (UDP both ways through the stand-ins) is answered
  // from the fake range too.
  const std::string answer6 = udp_exchange(kServer6, 53, dns_query("six.tun-test"));
  ASSERT_GE(answer6.size(), 16u);
  EXPECT_EQ(answer6.substr(0, 2), "\xab\xcd");
  EXPECT_EQ(static_cast<unsigned char>(answer6[answer6.size() - 4]), 198);
  EXPECT_EQ(static_cast<unsigned char>(answer6[answer6.size() - 3]), 19);

  // UDP other than DNS: to an address and to a name (by its fake address)
  // that the rules send out directly; to a name they send through the node,
  // which carries no UDP, nothing arrives.
  EXPECT_EQ(udp_exchange(kDnsServer, kEchoPort, "by-address"), "echo:by-address");
  const std::string echo_address = client_lookup(kEchoName);
  EXPECT_EQ(echo_address.rfind("198.19.", 0), 0u) << echo_address;
  EXPECT_EQ(udp_exchange(echo_address, kEchoPort, "by-name"), "echo:by-name");
  EXPECT_EQ(udp_exchange(client_lookup("tun-test.example"), kEchoPort, "through-the-node"), "");

  const json status = app_->core("status");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["phase"], "connected");
  EXPECT_EQ(status["ok"]["tun"], true);
  EXPECT_GT(status["ok"]["stats"].value("download_total", 0), 0) << status.dump();
  EXPECT_EQ(status["ok"]["stats"]["core_running"], true);

  // Connecting again with the same flags keeps the running session.
  const json again = app_->core("connect", {{"tun", "true"}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["stats"]["session_id"], status["ok"]["stats"]["session_id"]);

  const json stopped = app_->core("stop");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
  EXPECT_EQ(stopped["ok"]["phase"], "disconnected");
  EXPECT_EQ(stopped["ok"]["tun"], false);
  EXPECT_TRUE(state_returns_to(before)) << client_state(true);
  uninstall();
}

TEST_F(TunEndToEnd, LostDeviceAndKilledHelperAreReportedAndLeaveRoutesAsBefore) {
  const std::string before = client_state(true);
  install_and_prepare();
  if (HasFatalFailure()) return;

  // The device taken away under a running session: the poll reports TUN
  // lost while the control connection stays up; stop still cleans up.
  ASSERT_TRUE(connect_tun().contains("ok"));
  ASSERT_EQ(std::system(("ip -n " + client_ + " link del utun100").c_str()), 0);
  json polled;
  for (int i = 0; i < 300; ++i) {  // up to 15 s: generous under load
    polled = app_->core("status");
    if (polled["ok"]["phase"] != "connected") break;
    usleep(50000);
  }
  EXPECT_EQ(polled["ok"]["phase"], "failed") << polled.dump();
  EXPECT_EQ(polled["ok"]["error"], kTunLost);
  EXPECT_EQ(polled["ok"]["tun"], false);
  EXPECT_EQ(polled["ok"]["stats"]["core_running"], true);
  const json stopped = app_->core("stop");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
  EXPECT_EQ(stopped["ok"]["phase"], "disconnected");
  EXPECT_EQ(stopped["ok"]["error"], kTunLost) << "stop keeps the last error";
  EXPECT_TRUE(state_returns_to(before)) << client_state(true);

  // The session helper killed: the broken channel fails the session, and the
  // service removes what the helper left behind.
  ASSERT_TRUE(connect_tun().contains("ok"));
  const pid_t helper = tun_helper();
  ASSERT_GT(helper, 0);
  ::kill(helper, SIGKILL);
  polled = app_->core("status");
  for (int i = 0; i < 300 && polled["ok"]["phase"] == "connected"; ++i) {
    usleep(50000);
    polled = app_->core("status");
  }
  EXPECT_EQ(polled["ok"]["phase"], "failed") << polled.dump();
  EXPECT_TRUE(state_returns_to(before)) << client_state(true);

  // A new session after the failure works again, with the user's settings
  // of the moment: IPv6 off leaves IPv6 uncaptured.
  const json settings = app_->core("settings");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  json changed = settings["ok"];
  changed["ipv6"] = false;
  const json saved = app_->core("save-settings", {{"value", changed.dump()}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  ASSERT_TRUE(connect_tun().contains("ok"));
  EXPECT_EQ(run("ip netns exec " + client_ + " curl -sS --max-time 15 http://tun-test.example:18080/"), kMarker);
  const std::string url6 = "http://[" + std::string(kServer6) + "]:" + std::to_string(kServer6Port) + "/";
  EXPECT_NE(run("ip netns exec " + client_ + " curl -sS -g --max-time 3 " + url6), kMarker6);
  const std::string rules6 = run("ip -n " + client_ + " -6 rule show");
  EXPECT_EQ(rules6.find("9002:"), std::string::npos) << "no IPv6 capture rule\n" << rules6;
  EXPECT_NE(run("ip -n " + client_ + " rule show").find("9002:"), std::string::npos) << "IPv4 is captured";

  // Removing the service while connected stops the session first.
  const json removed = app_->core("uninstall-service", nullptr, 60s);
  ASSERT_TRUE(removed.contains("ok")) << removed.dump();
  EXPECT_EQ(removed["ok"]["installed"], false);
  const json after = app_->core("status");
  EXPECT_EQ(after["ok"]["phase"], "disconnected") << after.dump();
  EXPECT_EQ(after["ok"]["stats"]["core_running"], false);
  EXPECT_TRUE(state_returns_to(before)) << client_state(true);
  EXPECT_EQ(app_->finish(), 0);
}

TEST_F(TunEndToEnd, AClientThatDiesTakesItsSessionWithIt) {
  const std::string before = client_state(true);
  install_and_prepare();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(connect_tun().contains("ok"));
  const pid_t helper = tun_helper();
  ASSERT_GT(helper, 0);

  // The application is killed: its end of the control connection closes,
  // and the session helper ends and removes its routes, rules and device.
  ::kill(app_->pid(), SIGKILL);
  app_.reset();
  EXPECT_TRUE(state_returns_to(before)) << client_state(true);
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = ::kill(helper, 0) != 0;
    if (!ended) usleep(50000);
  }
  EXPECT_TRUE(ended) << "the session helper outlived its client";

  // The service is still there for the next start, which can remove it.
  start_app();
  EXPECT_EQ(app_->core("service-status")["ok"]["running"], true);
  uninstall();
}

TEST_F(TunEndToEnd, RealAnswersWhenTheUsersDnsSettingsAskForThem) {
  const std::string before = client_state(true);
  install_and_prepare();
  if (HasFatalFailure()) return;
  json settings = app_->core("settings")["ok"];
  settings["dns"]["custom"] = true;
  settings["dns"]["mode"] = "redir-host";
  settings["dns"]["nameserver"] = json::array({kDnsServer});
  const json saved = app_->core("save-settings", {{"value", settings.dump()}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  ASSERT_TRUE(connect_tun().contains("ok"));

  // The captured lookup gets the real address from the user's server, and
  // a name that server does not know is not found instead of faked.
  EXPECT_EQ(client_lookup(kEchoName), kDnsServer);
  EXPECT_EQ(client_lookup("tun-test.example"), "");
  // Traffic to the real address is still routed by the name looked up.
  EXPECT_EQ(udp_exchange(kDnsServer, kEchoPort, "real"), "echo:real");
  const json connections = app_->core("connections");
  bool named = false;
  for (const json& item : connections["ok"]["items"]) {
    named = named || (item.value("host", "") == kEchoName && item.value("network", "") == "udp");
  }
  EXPECT_TRUE(named) << connections.dump();

  EXPECT_EQ(app_->core("stop")["ok"]["phase"], "disconnected");
  EXPECT_TRUE(state_returns_to(before)) << client_state(true);
  uninstall();
}

}  // namespace
}  // namespace orvalo::e2e
