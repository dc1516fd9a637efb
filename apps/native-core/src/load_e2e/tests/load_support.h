// Test support for the load and soak tests: a real session's surroundings
// (a loopback HTTPS subscription server whose only node is a local SOCKS5
// server, microsocks, and loopback targets), what /proc tells about a
// process (descriptors, threads, children, resident memory), and the
// descriptor limit these tests need. Everything binds 127.0.0.1 and every
// wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/random_id.h"
#include "fault_e2e/tests/leak_check.h"
#include "load_e2e/tests/browser_app.h"
#include "session_e2e/tests/app_driver.h"
#include "testing/loopback_port.h"
#include "testing/loopback_server.h"
#include "testing/test_ca.h"

namespace orvalo::load {

namespace fs = std::filesystem;

inline const fs::path kApp = fs::path(ORVALO_BIN_DIR) / "app";
inline const fs::path kHelper = fs::path(ORVALO_BIN_DIR) / "resources" / "orvalo-core-helper";
inline const fs::path kMicrosocks = "/usr/bin/microsocks";
inline constexpr const char* kOwner = "0b5e3c7d9a1f42e8b6c4d2f0a8e6c4b2a0f8e6d4c2b0a8f6e4d2c0b8a6f4e2d0";

inline bool wait_listening(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Raises this process's soft descriptor limit to `wanted` (or the hard
// limit when that is lower); children started afterwards inherit it. The
// limit in force afterwards.
inline rlim_t raise_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

// What the kernel says about one process.
struct Figures {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  std::size_t children = 0;
  std::uint64_t rss_kib = 0;
};

inline std::size_t entries_in(const fs::path& dir) {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

// Children are found as the fault tests find them.
using fault::children_of;
using fault::children_with;

inline Figures figures_of(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  Figures figures;
  figures.descriptors = entries_in(proc / "fd");
  figures.threads = entries_in(proc / "task");
  figures.children = children_of(pid).size();
  std::ifstream status(proc / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) figures.rss_kib = std::stoull(line.substr(6));
  }
  return figures;
}

inline std::string describe(const Figures& figures) {
  return "fds " + std::to_string(figures.descriptors) + ", threads " + std::to_string(figures.threads) +
         ", children " + std::to_string(figures.children) + ", RSS " +
         std::to_string(figures.rss_kib / 1024) + "." + std::to_string(figures.rss_kib % 1024 * 10 / 1024) +
         " MiB";
}

// What the descriptors of `pid` refer to, counted by kind ("socket",
// "pipe", "anon_inode:[eventfd]", or the file's path), for failure messages.
inline std::string descriptor_kinds(pid_t pid) {
  std::map<std::string, int> kinds;
  std::error_code error;
  const fs::path dir = "/proc/" + std::to_string(pid) + "/fd";
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code link_error;
    std::string target = fs::read_symlink(it->path(), link_error).string();
    if (const auto bracket = target.find(":["); bracket != std::string::npos && !target.starts_with("anon_inode")) {
      target.resize(bracket);
    }
    ++kinds[target];
  }
  std::string out;
  for (const auto& [kind, count] : kinds) out += kind + " x" + std::to_string(count) + "\n";
  return out;
}

// A figure line for the test log, easy to find: "[load] ...".
inline void report(const std::string& line) { std::cout << "[load] " << line << std::endl; }

// The surroundings of a real session: a SOCKS5 node (microsocks), the
// subscription that names it, a loopback HTTP target, and an application
// environment with private directories. `SetUp` skips the test when a piece
// is missing.
class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kApp)) GTEST_SKIP() << "app is not built";
    if (!fs::exists(kHelper)) GTEST_SKIP() << "the helper is not built";
    if (!fs::exists(kMicrosocks)) GTEST_SKIP() << "microsocks is not installed";
    root_ = fs::temp_directory_path() / ("load-e2e-" + base::uuid_v4_simple());
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "work");
    ca_.emplace(testing::TestCa::create());
    socks_port_ = testing::free_loopback_port();
    // microsocks logs every connection on standard error; under load that
    // would drown the test's own output. exec keeps its pid the one we kill.
    socks_ = std::make_unique<e2e::Process>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "exec " + kMicrosocks.string() + " -i 127.0.0.1 -p " +
                                     std::to_string(socks_port_) + " 2>/dev/null"},
        std::vector<std::string>{}, fs::path{}, false);
    ASSERT_TRUE(wait_listening(socks_port_)) << "microsocks did not start";
    subscription_ = testing::LoopbackServer::https(*ca_);
    subscription_->route("/sub", testing::Response::text(subscription_text()));
    target_ = testing::LoopbackServer::http();
    target_->route("/ping", testing::Response::text("pong"));
    target_->route("/generate_204", testing::Response::text("", 204));
  }
  void TearDown() override {
    app_.reset();
    socks_.reset();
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
    // Diagnostics and latency tests stay on loopback; nothing in these tests
    // leaves the machine.
    return {"HOME=" + (root_ / "home").string(),
            "XDG_DATA_HOME=" + (root_ / "home" / "data").string(),
            "XDG_CONFIG_HOME=" + (root_ / "home" / "config").string(),
            "XDG_CACHE_HOME=" + (root_ / "home" / "cache").string(),
            "ORVALO_EXTRA_CA_FILE=" + ca_->certificate_file().string(),
            "ORVALO_LATENCY_URL=" + target_->url("/generate_204"),
            "http_proxy=", "https_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=", "all_proxy=", "ALL_PROXY="};
  }

  // Starts `app --browser` and waits (at most 20 s) until its event stream is open.
  void start_app() {
    app_ = std::make_unique<BrowserApp>(kApp, environment(), root_ / "work");
    ASSERT_NE(app_->port(), 0) << "app --browser printed no address";
    for (int i = 0; i < 200 && !app_->ready(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(app_->ready()) << "the event stream did not open";
  }

  // prepare and select; the session is then ready to connect.
  void prepare_session() {
    const json prepared = app_->core("prepare", {{"url", subscription_->url("/sub")}, {"owner", kOwner}}, 120s);
    ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
    const json selected = app_->core("select", {{"group", "Proxy"}, {"node", "local-socks"}});
    ASSERT_TRUE(selected.contains("ok")) << selected.dump();
  }

  // Connects in user mode without the system proxy; the session's proxy
  // port, or nullopt (with a test failure) when it did not connect.
  std::optional<std::uint16_t> connect_session() {
    const json connected = app_->core("network", {{"tun", "false"}, {"system_proxy", "false"}}, 60s);
    EXPECT_TRUE(connected.contains("ok")) << connected.dump();
    if (!connected.contains("ok") || connected["ok"]["phase"] != "connected") return std::nullopt;
    const json port = connected["ok"]["stats"]["proxy_port"];
    if (!port.is_number_unsigned()) return std::nullopt;
    return port.get<std::uint16_t>();
  }

  fs::path root_;
  std::optional<testing::TestCa> ca_;
  std::uint16_t socks_port_ = 0;
  std::unique_ptr<e2e::Process> socks_;
  std::unique_ptr<testing::LoopbackServer> subscription_;
  std::unique_ptr<testing::LoopbackServer> target_;
  std::unique_ptr<BrowserApp> app_;
};

}  // namespace orvalo::load
