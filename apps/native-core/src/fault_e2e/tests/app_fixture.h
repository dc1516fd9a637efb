// The fixture of the application's fault tests: the real `app --stdio` with
// the real helper, a private home and state folder, the helper's stand-in
// `gsettings` on PATH (one file per key under keys/, the desktop's earlier
// proxy mode "'auto'"), a loopback HTTPS subscription whose one node is a
// silent loopback listener, and a check at the end that nothing the test
// started is left.
//
// The test process is the child subreaper of what it starts, so a helper
// whose application was killed is reparented here and can be reaped and
// counted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "base/random_id.h"
#include "fault_e2e/tests/leak_check.h"
#include "fault_e2e/tests/silent_node.h"
#include "session_e2e/tests/app_driver.h"
#include "testing/loopback_port.h"
#include "testing/loopback_server.h"
#include "testing/test_ca.h"

namespace orvalo::fault {

using e2e::AppDriver;
using e2e::json;
using testing::LoopbackServer;
using testing::Response;
using testing::TestCa;

inline const fs::path kApp = fs::path(ORVALO_BIN_DIR) / "app";
inline const fs::path kHelper = fs::path(ORVALO_BIN_DIR) / "resources" / "orvalo-core-helper";
inline const fs::path kFakeGsettings = fs::path(ORVALO_SOURCE_DIR) / "apps" / "core-helper" / "tests" / "fake-gsettings";
inline constexpr const char* kOwner = "3b7d0c1e9a7b44f1a2c0d5e6f7a8b9c0d1e2f30415263748596a7b8c9d0e1f20";

// Reaps `pid` (a child or an orphan reparented to us) within `limit`.
inline bool reap(pid_t pid, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return wait_gone(pid, 2s);
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class AppFault : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kApp)) GTEST_SKIP() << "app is not built";
    if (!fs::exists(kHelper)) GTEST_SKIP() << "the helper is not built";
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    root_ = fs::temp_directory_path() / ("sysproxy-crash-" + base::uuid_v4_simple());
    for (const char* sub : {"home", "work", "bin", "keys", "state"}) fs::create_directories(root_ / sub);
    fs::copy_file(kFakeGsettings, root_ / "bin" / "gsettings");
    fs::permissions(root_ / "bin" / "gsettings", fs::perms::owner_all);
    // The desktop's earlier choice, which must come back.
    std::ofstream(root_ / "keys" / "org.gnome.system.proxy.mode") << "'auto'\n";

    ca_.emplace(TestCa::create());
    subscription_ = LoopbackServer::https(*ca_);
    subscription_->route("/sub", Response::text("proxies:\n"
                                                "  - {name: node-1, type: socks5, server: 127.0.0.1, port: " +
                                                std::to_string(node_.port()) +
                                                "}\n"
                                                "proxy-groups:\n"
                                                "  - {name: Proxy, type: select, proxies: [node-1]}\n"
                                                "rules:\n"
                                                "  - MATCH,Proxy\n"));
    before_ = Resources::now();
  }
  void TearDown() override {
    app_.reset();
    if (!root_.empty()) {
      // Whatever the test left running (it should be nothing) goes first.
      for (pid_t pid : children_of(::getpid())) {
        if (command_line(pid).find(root_.string()) != std::string::npos) ::kill(pid, SIGKILL);
      }
      // A helper that outlived its application ends as our zombie: reaped
      // here, since it is gone. One still running is a leak and stays counted.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (children_of(::getpid()).size() > before_.children && std::chrono::steady_clock::now() < deadline) {
        for (pid_t pid : children_of(::getpid())) {
          const auto fields = stat_fields("/proc/" + std::to_string(pid) + "/stat");
          if (!fields.empty() && fields[0] == "Z") ::waitpid(pid, nullptr, WNOHANG);
        }
        std::this_thread::sleep_for(50ms);
      }
      expect_nothing_leaked(before_, "end of test");
      fs::remove_all(root_);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  std::vector<std::string> environment() const {
    return {"HOME=" + (root_ / "home").string(),
            "XDG_DATA_HOME=" + (root_ / "home" / "data").string(),
            "XDG_CONFIG_HOME=" + (root_ / "home" / "config").string(),
            "XDG_CACHE_HOME=" + (root_ / "home" / "cache").string(),
            "XDG_STATE_HOME=" + (root_ / "state").string(),
            "PATH=" + (root_ / "bin").string() + ":" + std::getenv("PATH"),
            "FAKE_GSETTINGS_DIR=" + (root_ / "keys").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent-test-bus",
            "ORVALO_EXTRA_CA_FILE=" + ca_->certificate_file().string(),
            "ORVALO_LATENCY_URL=http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/"};
  }

  void start_app() { app_ = std::make_unique<AppDriver>(kApp, environment(), root_ / "work"); }

  std::string key(const std::string& name) const {
    std::ifstream in(root_ / "keys" / name);
    std::string value;
    std::getline(in, value);
    return value;
  }
  fs::path record() const { return root_ / "state" / "orvalo" / "system-proxy.json"; }

  // prepare, select and connect (with the system proxy unless told
  // otherwise); the session's port.
  std::uint16_t connect(bool system_proxy = true) {
    const json prepared =
        app_->core("prepare", {{"url", subscription_->url("/sub")}, {"owner", kOwner}}, 120s);
    EXPECT_TRUE(prepared.contains("ok")) << prepared.dump();
    EXPECT_TRUE(app_->core("select", {{"group", "Proxy"}, {"node", "node-1"}}).contains("ok"));
    const json connected = app_->core(
        "network", {{"tun", "false"}, {"system_proxy", system_proxy ? "true" : "false"}}, 60s);
    EXPECT_TRUE(connected.contains("ok")) << connected.dump();
    if (!connected.contains("ok")) return 0;
    EXPECT_EQ(connected["ok"]["system_proxy"], system_proxy) << connected.dump();
    const json port = connected["ok"]["stats"]["proxy_port"];
    return port.is_number_unsigned() ? port.get<std::uint16_t>() : 0;
  }

  void expect_applied(std::uint16_t port) const {
    EXPECT_EQ(key("org.gnome.system.proxy.mode"), "manual");
    EXPECT_EQ(key("org.gnome.system.proxy.http.port"), std::to_string(port));
    EXPECT_TRUE(fs::exists(record()));
  }

  // Waits (the restore runs in its own process) for the earlier values.
  void expect_restored_within(std::chrono::milliseconds limit, const std::string& where) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline &&
           (key("org.gnome.system.proxy.mode") != "'auto'" || fs::exists(record()))) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(key("org.gnome.system.proxy.mode"), "'auto'") << where;
    EXPECT_EQ(key("org.gnome.system.proxy.http.port"), "0") << where;
    EXPECT_FALSE(fs::exists(record())) << where;
  }

  pid_t user_helper() const {
    const pid_t pid = wait_for_child(app_->pid(), "--user", 5s);
    EXPECT_GT(pid, 0) << "no user-mode helper under the app";
    return pid;
  }

  fs::path root_;
  std::optional<TestCa> ca_;
  std::unique_ptr<LoopbackServer> subscription_;
  SilentNode node_;
  std::unique_ptr<AppDriver> app_;
  Resources before_;
};

}  // namespace orvalo::fault
