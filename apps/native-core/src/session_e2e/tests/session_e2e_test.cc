// The road of a connection, end to end: `app --stdio` with the real helper,
// a loopback HTTPS subscription server whose only node is a local SOCKS5
// server (microsocks), loopback targets for traffic and diagnostics.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "base/random_id.h"
#include "session_e2e/tests/app_driver.h"
#include "testing/loopback_port.h"
#include "testing/loopback_server.h"
#include "testing/test_ca.h"

namespace orvalo::e2e {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::Response;
using testing::TestCa;

const fs::path kApp = fs::path(ORVALO_BIN_DIR) / "app";
const fs::path kHelper = fs::path(ORVALO_BIN_DIR) / "resources" / "orvalo-core-helper";
const fs::path kMicrosocks = "/usr/bin/microsocks";
constexpr const char* kOwner = "6d3f0c1e9a7b44f1a2c0d5e6f7a8b9c0d1e2f30415263748596a7b8c9d0e1f20";

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool wait_listening(std::uint16_t port) {
  for (int i = 0; i < 100; ++i) {
    const int fd = connect_loopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::size_t keep(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// GET `address` through the HTTP proxy at 127.0.0.1:port; the body, or
// nullopt when no response came.
std::optional<std::string> get_through(std::uint16_t port, const std::string& address) {
  CURL* c = curl_easy_init();
  std::string body;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &keep);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK || status != 200) return std::nullopt;
  return body;
}

// Pids of helper processes in user mode that are children of `parent`.
std::vector<pid_t> user_helpers_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmd(entry.path() / "cmdline");
    const std::string cmdline((std::istreambuf_iterator<char>(cmd)), {});
    if (cmdline.find("orvalo-core-helper") == std::string::npos ||
        cmdline.find("--user") == std::string::npos) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    pid_t ppid = 0;
    stat >> pid >> comm >> state >> ppid;
    if (ppid == parent) found.push_back(std::stoi(name));
  }
  return found;
}

class SessionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kApp)) GTEST_SKIP() << "app is not built";
    if (!fs::exists(kHelper)) GTEST_SKIP() << "the helper is not built";
    if (!fs::exists(kMicrosocks)) GTEST_SKIP() << "microsocks is not installed";
    root_ = fs::temp_directory_path() / ("session-e2e-" + base::uuid_v4_simple());
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "work");

    ca_.emplace(TestCa::create());
    socks_port_ = testing::free_loopback_port();
    socks_ = std::make_unique<Process>(
        std::vector<std::string>{kMicrosocks.string(), "-i", "127.0.0.1", "-p",
                                 std::to_string(socks_port_)},
        std::vector<std::string>{}, fs::path{}, false);
    ASSERT_TRUE(wait_listening(socks_port_)) << "microsocks did not start";

    subscription_ = LoopbackServer::https(*ca_);
    subscription_->route("/sub", Response::text(subscription_text()));
    target_ = LoopbackServer::http();
    target_->route("/ping", Response::text("pong"));
    target_->route("/generate_204", Response::text("", 204));  // the helper's latency test
    sites_ = LoopbackServer::https(*ca_);
    sites_->route("/generate_204", Response::text("", 204));
    sites_->route("/", Response::text("home"));
    sites_->route("/geo", Response::text(
                              R"({"success":true,"ip":"203.0.113.5","country_code":"NL",)"
                              R"("connection":{"org":"Loopback Networks"}})"));
  }
  void TearDown() override {
    app_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  std::string subscription_text() const {
    return "proxies:\n"
           "  - name: local-socks\n"
           "    type: socks5\n"
           "    server: 127.0.0.1\n"
           "    port: " + std::to_string(socks_port_) + "\n"
           "proxy-groups:\n"
           "  - name: Proxy\n"
           "    type: select\n"
           "    proxies:\n"
           "      - local-socks\n"
           "rules:\n"
           "  - MATCH,Proxy\n";
  }

  std::vector<std::string> environment() const {
    const json endpoints = {{"google", sites_->url("/generate_204")},
                            {"github", sites_->url("/")},
                            {"youtube", sites_->url("/generate_204")},
                            {"openai", sites_->url("/")},
                            {"geolocation", sites_->url("/geo")},
                            {"trace", sites_->url("/cdn-cgi/trace")}};
    return {"HOME=" + (root_ / "home").string(),
            "XDG_DATA_HOME=" + (root_ / "home" / "data").string(),
            "XDG_CONFIG_HOME=" + (root_ / "home" / "config").string(),
            "XDG_CACHE_HOME=" + (root_ / "home" / "cache").string(),
            "ORVALO_EXTRA_CA_FILE=" + ca_->certificate_file().string(),
            "ORVALO_LATENCY_URL=" + target_->url("/generate_204"),
            "ORVALO_DIAGNOSTICS_ENDPOINTS=" + endpoints.dump()};
  }

  void start_app() { app_ = std::make_unique<AppDriver>(kApp, environment(), root_ / "work"); }

  json prepare() {
    return app_->core("prepare", {{"url", subscription_->url("/sub")}, {"owner", kOwner}}, 120s);
  }

  // prepare, select and connect in user mode without the system proxy.
  json connect() {
    const json prepared = prepare();
    EXPECT_TRUE(prepared.contains("ok")) << prepared.dump();
    const json selected = app_->core("select", {{"group", "Proxy"}, {"node", "local-socks"}});
    EXPECT_TRUE(selected.contains("ok")) << selected.dump();
    return app_->core("network", {{"tun", "false"}, {"system_proxy", "false"}}, 60s);
  }

  fs::path root_;
  std::optional<TestCa> ca_;
  std::uint16_t socks_port_ = 0;
  std::unique_ptr<Process> socks_;
  std::unique_ptr<LoopbackServer> subscription_;
  std::unique_ptr<LoopbackServer> target_;
  std::unique_ptr<LoopbackServer> sites_;
  std::unique_ptr<AppDriver> app_;
};

TEST_F(SessionEndToEnd, RoadOfAConnection) {
  start_app();
  const json prepared = prepare();
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  EXPECT_EQ(prepared["ok"]["phase"], "ready");
  ASSERT_TRUE(prepared["ok"]["profile"].is_object());
  EXPECT_EQ(prepared["ok"]["profile"]["nodes"][0]["name"], "local-socks");

  const json selected = app_->core("select", {{"group", "Proxy"}, {"node", "local-socks"}});
  ASSERT_TRUE(selected.contains("ok")) << selected.dump();
  EXPECT_EQ(selected["ok"]["selected"], "local-socks");

  const json connected = app_->core("network", {{"tun", "false"}, {"system_proxy", "false"}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  EXPECT_EQ(connected["ok"]["phase"], "connected");
  EXPECT_EQ(connected["ok"]["tun"], false);
  const json port_value = connected["ok"]["stats"]["proxy_port"];
  ASSERT_TRUE(port_value.is_number_unsigned()) << connected.dump();
  const auto proxy_port = port_value.get<std::uint16_t>();
  ASSERT_GT(proxy_port, 0);

  // Real traffic through the session's port, out through the SOCKS5 node.
  const auto body = get_through(proxy_port, target_->url("/ping"));
  ASSERT_TRUE(body) << "no answer through the session";
  EXPECT_EQ(*body, "pong");

  // A tunnel kept open shows up in the connection list.
  const int held = connect_loopback(proxy_port);
  ASSERT_GE(held, 0);
  const std::string connect_line = "CONNECT 127.0.0.1:" + std::to_string(target_->port()) +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::write(held, connect_line.data(), connect_line.size()),
            static_cast<ssize_t>(connect_line.size()));
  char reply[256];
  ASSERT_GT(::read(held, reply, sizeof(reply)), 0);
  const json connections = app_->core("connections");
  ASSERT_TRUE(connections.contains("ok")) << connections.dump();
  EXPECT_GE(connections["ok"]["total"].get<int>(), 1) << connections.dump();
  EXPECT_TRUE(connections["ok"]["items"].is_array());
  ::close(held);

  const json status = app_->core("status");
  ASSERT_TRUE(status.contains("ok"));
  const json& stats = status["ok"]["stats"];
  EXPECT_GT(stats.value("upload_total", 0), 0) << stats.dump();
  EXPECT_GT(stats.value("download_total", 0), 0) << stats.dump();
  EXPECT_EQ(stats["core_running"], true);

  // Latency of the node, reported as an event per node.
  const json batch = app_->core("latency-batch", {{"id", "batch-1"}, {"nodes", {"local-socks"}}}, 90s);
  ASSERT_TRUE(batch.contains("ok")) << batch.dump();
  EXPECT_EQ(batch["ok"]["cancelled"], false);
  const auto latencies = app_->events("core-latency");
  ASSERT_EQ(latencies.size(), 1u);
  EXPECT_EQ(latencies[0]["id"], "batch-1");
  EXPECT_EQ(latencies[0]["node"], "local-socks");
  EXPECT_TRUE(latencies[0]["delay"].is_number_unsigned()) << latencies[0].dump();

  // A batch cancelled before it starts answers at once, without events.
  const json cancelled = app_->core("cancel-latency", {{"id", "batch-2"}});
  EXPECT_EQ(cancelled["ok"]["cancelled"], true);
  const json late = app_->core("latency-batch", {{"id", "batch-2"}, {"nodes", {"local-socks"}}});
  EXPECT_EQ(late["ok"]["cancelled"], true) << late.dump();
  EXPECT_EQ(app_->events("core-latency").size(), 1u);

  // Diagnostics through the session's own port, against loopback sites.
  const json diagnosed = app_->core("diagnose", nullptr, 60s);
  ASSERT_TRUE(diagnosed.contains("ok")) << diagnosed.dump();
  EXPECT_EQ(diagnosed["ok"]["ip"], "203.0.113.5");
  EXPECT_EQ(diagnosed["ok"]["country"], "NL");
  ASSERT_EQ(diagnosed["ok"]["services"].size(), 4u);
  for (const json& service : diagnosed["ok"]["services"]) {
    EXPECT_EQ(service["status"], "reachable") << service.dump();
  }

  // The traffic really went through the node: without it there is no answer.
  socks_.reset();
  EXPECT_FALSE(get_through(proxy_port, target_->url("/ping")));

  const json stopped = app_->core("stop");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
  EXPECT_EQ(stopped["ok"]["phase"], "disconnected");
  EXPECT_EQ(stopped["ok"]["stats"], nullptr);
  EXPECT_EQ(app_->finish(), 0);

  // A restart with the subscription server gone loads the cached profile.
  subscription_.reset();
  start_app();
  const json offline = app_->core(
      "prepare", {{"url", "https://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/sub"}, {"owner", kOwner}});
  EXPECT_TRUE(offline.contains("error")) << offline.dump();
  const json after = app_->core("status");
  ASSERT_TRUE(after.contains("ok"));
  EXPECT_EQ(after["ok"]["phase"], "ready");
  ASSERT_TRUE(after["ok"]["profile"].is_object());
  EXPECT_EQ(after["ok"]["profile"]["nodes"][0]["name"], "local-socks");
  EXPECT_EQ(after["ok"]["group"], "Proxy");
  EXPECT_EQ(after["ok"]["selected"], "local-socks");
  EXPECT_EQ(after["ok"]["error"], offline["error"]);
}

TEST_F(SessionEndToEnd, HelperKilledMidSessionFailsTheSessionAndAReconnectWorks) {
  start_app();
  const json connected = connect();
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  ASSERT_EQ(connected["ok"]["phase"], "connected");

  // The app's user-mode helper dies without a word.
  // (The app is the helper's parent: its reaper thread waits for it.)
  std::vector<pid_t> helpers;
  for (int i = 0; i < 20 && helpers.empty(); ++i) {
    helpers = user_helpers_of(app_->pid());
    if (helpers.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(helpers.size(), 1u);
  ::kill(helpers[0], SIGKILL);
  std::this_thread::sleep_for(300ms);

  const json stopped = app_->core("stop");
  ASSERT_TRUE(stopped.contains("error")) << stopped.dump();
  const json failed = app_->core("status");
  EXPECT_EQ(failed["ok"]["phase"], "failed");
  EXPECT_EQ(failed["ok"]["error"], stopped["error"]);
  EXPECT_EQ(failed["ok"]["stats"]["core_running"], false);
  // Reaped: no zombie of the killed helper is left.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(helpers[0])));

  const json again = app_->core("network", {{"tun", "false"}, {"system_proxy", "false"}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["phase"], "connected");
  EXPECT_EQ(again["ok"]["error"], nullptr);
  EXPECT_EQ(app_->core("stop")["ok"]["phase"], "disconnected");
}

TEST_F(SessionEndToEnd, EveryOtherOperationAnswersThroughStdio) {
  start_app();
  const json defaults = app_->core("settings");
  ASSERT_TRUE(defaults.contains("ok")) << defaults.dump();
  EXPECT_EQ(defaults["ok"]["mtu"], 1500);
  json changed = defaults["ok"];
  changed["mtu"] = 1400;
  const json saved = app_->core("save-settings", {{"value", changed.dump()}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(app_->core("settings")["ok"]["mtu"], 1400);
  EXPECT_EQ(app_->core("save-settings", {{"value", "{\"mtu\": 100}"}})["error"],
            "MTU must be between 1280 and 9000");
  EXPECT_EQ(app_->core("set-lan", {{"enabled", "false"}})["ok"]["phase"], "disconnected");
  const json local = app_->core("local-network");
  ASSERT_TRUE(local.contains("ok")) << local.dump();
  EXPECT_EQ(local["ok"]["allow_lan"], false);
  EXPECT_TRUE(local["ok"]["lan_ip"].is_null() || local["ok"]["lan_ip"].is_string());
  EXPECT_EQ(app_->core("service-status")["ok"]["installed"], false);
  EXPECT_EQ(app_->core("mode", {{"mode", "Global"}})["error"], "无效代理模式");

  const json connected = connect();
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  EXPECT_EQ(app_->core("mode", {{"mode", "global"}})["ok"]["mode"], "global");
  EXPECT_EQ(app_->core("status")["ok"]["mode"], "global");
  EXPECT_TRUE(app_->core("close-connection", {{"id", "all"}}).contains("ok"));
  EXPECT_EQ(app_->core("close-connection", {{"id", "a_b"}})["error"], "INVALID_CONNECTION_ID");
  EXPECT_EQ(app_->core("save-settings", {{"value", changed.dump()}})["error"],
            "Disconnect before saving network settings");
  const json single = app_->core("latency", {{"node", "local-socks"}}, 90s);
  ASSERT_TRUE(single.contains("ok")) << single.dump();
  EXPECT_TRUE(single["ok"]["delay"].is_number_unsigned()) << single.dump();
  EXPECT_EQ(app_->core("Stop")["error"], "Unsupported core action");

  const json cleared = app_->core("clear");
  ASSERT_TRUE(cleared.contains("ok")) << cleared.dump();
  EXPECT_EQ(cleared["ok"]["phase"], "disconnected");
  EXPECT_EQ(cleared["ok"]["profile"], nullptr);
  EXPECT_EQ(cleared["ok"]["mode"], "rule");
  // The account's cache went with it: offline, nothing comes back.
  subscription_.reset();
  const json offline = app_->core(
      "prepare", {{"url", "https://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/sub"}, {"owner", kOwner}});
  EXPECT_TRUE(offline.contains("error"));
  EXPECT_EQ(app_->core("status")["ok"]["profile"], nullptr);
  EXPECT_EQ(app_->finish(), 0);
}

TEST_F(SessionEndToEnd, TunModeAsksForTheNetworkHelperFirst) {
  start_app();
  ASSERT_TRUE(prepare().contains("ok"));
  ASSERT_TRUE(app_->core("select", {{"group", "Proxy"}, {"node", "local-socks"}}).contains("ok"));
  const json tun = app_->core("network", {{"tun", "true"}, {"system_proxy", "false"}});
  EXPECT_EQ(tun["error"],
            "Please install or update the network helper in Settings first (TUN can remain off)");
}

}  // namespace
}  // namespace orvalo::e2e
