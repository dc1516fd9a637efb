// The helper killed with SIGKILL at each stage where the client waits on it:
// while a session starts (before the helper listens, and while its start
// request is unanswered), during a running session, during a latency batch,
// and during a panel request through the API proxy worker (the helper's
// --api mode). Each case checks the user's message, that the client can go
// on (reconnect, a new worker), and that no child process, descriptor or
// socket file is left behind.
//
// The start cases use the scripted fake helper, which can be caught at an
// exact stage; the others run the real helper on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "api_transport/codes.h"
#include "api_transport/refresh.h"
#include "api_transport/transport.h"
#include "base/random_id.h"
#include "fault_e2e/tests/leak_check.h"
#include "fault_e2e/tests/private_network.h"
#include "fault_e2e/tests/silent_node.h"
#include "helper_process/child.h"
#include "runtime/runtime.h"
#include "testing/loopback_server.h"
#include "testing/test_ca.h"

namespace orvalo::fault {
namespace {

using testing::LoopbackServer;
using testing::Response;
using testing::TestCa;

const fs::path kHelper = fs::path(ORVALO_BIN_DIR) / "resources" / "orvalo-core-helper";
const fs::path kMicrosocks = "/usr/bin/microsocks";

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The socket path a helper was started with (its second argument).
std::string socket_argument(pid_t pid) {
  std::istringstream words(command_line(pid));
  std::string word;
  for (int i = 0; i < 3 && words >> word; ++i) {
  }
  return word;
}

std::string subscription(const std::vector<std::string>& nodes, std::uint16_t port) {
  std::string text = "proxies:\n";
  for (const auto& node : nodes) {
    text += "  - {name: " + node + ", type: socks5, server: 127.0.0.1, port: " + std::to_string(port) + "}\n";
  }
  text += "proxy-groups:\n  - {name: Proxy, type: select, proxies: [";
  for (std::size_t i = 0; i < nodes.size(); ++i) text += (i ? ", " : "") + nodes[i];
  text += "]}\nrules:\n  - MATCH,Proxy\n";
  return text;
}

class HelperKill : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("helper-kill-" + base::uuid_v4_simple());
    fs::create_directories(root_);
    ::setenv("ORVALO_EXTRA_CA_FILE", ca_.certificate_file().c_str(), 1);
    // Connectivity and latency checks of the helper stay on this machine, and
    // its system-proxy record (never written here) in the test's folder.
    ::setenv("ORVALO_LATENCY_URL", ("http://127.0.0.1:" + std::to_string(node_.port()) + "/").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::unsetenv("FAKE_HELPER_SCRIPT");
    ::unsetenv("FAKE_HELPER_START");
    ::unsetenv("FAKE_HELPER_LOG");
    server_->route("/sub", Response::text(subscription({"node-1", "node-2"}, node_.port())));
  }
  void TearDown() override {
    for (const char* name : {"ORVALO_EXTRA_CA_FILE", "ORVALO_LATENCY_URL", "XDG_STATE_HOME",
                             "FAKE_HELPER_SCRIPT", "FAKE_HELPER_START"}) {
      ::unsetenv(name);
    }
    fs::remove_all(root_);
  }

  // A Runtime with a loaded, validated subscription and a chosen node.
  std::unique_ptr<Runtime> ready_runtime(const fs::path& helper) {
    auto runtime = std::make_unique<Runtime>(helper, root_ / "core");
    auto prepared = runtime->prepare(server_->url("/sub"), "owner-a");
    EXPECT_TRUE(prepared) << prepared.error();
    EXPECT_TRUE(runtime->choose("Proxy", "node-1"));
    return runtime;
  }

  // Starts a user-mode session on another thread, waits for its helper,
  // lets `before_kill` wait for the right moment, kills the helper and
  // returns the start's result and the helper's socket path.
  std::pair<SnapshotResult, std::string> start_and_kill(Runtime& runtime,
                                                        const std::function<void(pid_t)>& before_kill) {
    auto started = std::async(std::launch::async, [&] { return runtime.start_session(false, false); });
    const pid_t helper = wait_for_child(::getpid(), "--user");
    EXPECT_GT(helper, 0) << "no helper was started";
    std::string socket;
    if (helper > 0) {
      socket = socket_argument(helper);
      before_kill(helper);
      ::kill(helper, SIGKILL);
    }
    return {started.get(), socket};
  }

  fs::path root_;
  TestCa ca_ = TestCa::create();
  std::unique_ptr<LoopbackServer> server_ = LoopbackServer::https(ca_);
  SilentNode node_;
};

TEST_F(HelperKill, DuringStartBeforeTheHelperListens) {
  auto runtime = ready_runtime(FAKE_HELPER_PATH);
  ::setenv("FAKE_HELPER_START", "never-listen", 1);
  const Resources before = Resources::now();
  const auto began = std::chrono::steady_clock::now();
  auto [result, socket] = start_and_kill(*runtime, [](pid_t) {});
  // The attempts end when the helper is gone, not after all ten seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  EXPECT_EQ(result, std::unexpected("辅助进程未就绪，请重试"));
  EXPECT_EQ(runtime->snapshot().phase, phase::kReady);
  EXPECT_FALSE(runtime->connected());
  EXPECT_FALSE(fs::exists(socket)) << socket;
  expect_nothing_leaked(before, "killed before listening");
}

TEST_F(HelperKill, DuringStartWhileTheStartRequestIsUnanswered) {
  auto runtime = ready_runtime(FAKE_HELPER_PATH);
  ::setenv("FAKE_HELPER_START", "stall-start", 1);
  const fs::path log = root_ / "helper.log";
  ::setenv("FAKE_HELPER_LOG", log.c_str(), 1);
  const Resources before = Resources::now();
  auto [result, socket] = start_and_kill(*runtime, [&](pid_t) {
    // The helper has read the start request and sits on it.
    EXPECT_TRUE(wait_until([&] {
      std::ifstream in(log);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      return text.find("\"op\":\"start\"") != std::string::npos;
    })) << "the start request never arrived";
  });
  ::unsetenv("FAKE_HELPER_LOG");
  EXPECT_EQ(result, std::unexpected("内核响应不完整或过大"));
  EXPECT_EQ(runtime->snapshot().error, "内核响应不完整或过大");
  EXPECT_EQ(runtime->snapshot().phase, phase::kFailed);
  EXPECT_FALSE(runtime->connected());
  EXPECT_FALSE(fs::exists(socket)) << "the dead helper's socket file was left in " << socket;
  expect_nothing_leaked(before, "killed during its start");

  ::unsetenv("FAKE_HELPER_START");
  auto again = runtime->start_session(false, false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->phase, phase::kConnected);
  ASSERT_TRUE(runtime->stop());
  expect_nothing_leaked(before, "after a reconnect");
}

TEST_F(HelperKill, DuringASession) {
  if (!fs::exists(kHelper)) GTEST_SKIP() << "the helper is not built";
  auto runtime = ready_runtime(kHelper);
  const Resources before = Resources::now();
  auto started = runtime->start_session(false, false);
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(started->phase, phase::kConnected);
  const pid_t helper = wait_for_child(::getpid(), "--user", 5s);
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  ASSERT_TRUE(wait_gone(helper)) << "the killed helper was not reaped";

  const Snapshot polled = runtime->poll();
  EXPECT_EQ(polled.phase, phase::kFailed);
  EXPECT_EQ(polled.error, "内核通信中断");
  EXPECT_EQ(polled.stats["core_running"], false);
  EXPECT_FALSE(runtime->connected());
  expect_nothing_leaked(before, "killed during a session");

  auto again = runtime->start_session(false, false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->phase, phase::kConnected);
  EXPECT_EQ(again->error, std::nullopt);
  ASSERT_TRUE(runtime->stop());
  expect_nothing_leaked(before, "after a reconnect");
}

TEST_F(HelperKill, DuringALatencyBatch) {
  if (!fs::exists(kHelper)) GTEST_SKIP() << "the helper is not built";
  auto runtime = ready_runtime(kHelper);
  auto task = runtime->probe_task({"node-1", "node-2"});
  ASSERT_TRUE(task) << task.error();
  const Resources before = Resources::now();
  ProbeCancellation cancellation;
  std::vector<std::string> reported;
  auto run = std::async(std::launch::async, [&] {
    return task->run(cancellation, [&](const std::string& node, std::optional<std::uint64_t>) {
      reported.push_back(node);
    });
  });
  // The first latency request is under way once the node sees its dial.
  ASSERT_TRUE(wait_until([&] { return node_.accepted() >= 1; })) << "the probe never dialled the node";
  const pid_t helper = wait_for_child(::getpid(), "--probe", 5s);
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  const auto result = run.get();
  EXPECT_EQ(result, std::unexpected("内核响应不完整或过大"));
  EXPECT_TRUE(reported.empty()) << "a node was reported after its helper died";
  expect_nothing_leaked(before, "killed during a latency batch");
  // The session side is untouched.
  EXPECT_EQ(runtime->snapshot().phase, phase::kReady);
}

TEST_F(HelperKill, DuringAPanelRequestThroughTheProxyWorker) {
  if (!fs::exists(kHelper)) GTEST_SKIP() << "the helper is not built";
  if (!fs::exists(kMicrosocks)) GTEST_SKIP() << "microsocks is not installed";
  if (!private_network_problem().empty()) GTEST_SKIP() << private_network_problem();
  // The node: microsocks on a port that was free a moment ago.
  const std::uint16_t socks_port = [] {
    SilentNode probe;
    return probe.port();
  }();
  auto socks = helper_process::Child::spawn(kMicrosocks, {"-i", "127.0.0.1", "-p", std::to_string(socks_port)});
  ASSERT_TRUE(socks) << socks.error();
  // The panel's address is local but not loopback, so the transport's
  // policy applies to it.
  auto panel_server = LoopbackServer::https_at(ca_, kPanelAddress, {"localhost"}, {kPanelAddress});
  const std::string panel = panel_server->origin();
  const std::string token(64, 'c');
  panel_server->route(api_transport::kPolicyPath,
                      Response::text(R"({"enabled":true,"node_input":"socks5://127.0.0.1:)" +
                                     std::to_string(socks_port) + R"(","revision":1})"));
  panel_server->route("/fast", Response::text("answered"));
  Response slow = Response::text("too late");
  slow.header_delay = 15s;
  panel_server->route("/slow", slow);
  const Resources before = Resources::now();
  {
    api_transport::ApiTransport transport(kHelper, root_ / "api-transport");
    ASSERT_TRUE(transport.set_enabled(true));
    auto step = transport.prepare_configure(panel, token);
    ASSERT_TRUE(step) << step.error();
    const auto& prepared = std::get<api_transport::PreparedConfigure>(*step);
    prepared.execute();
    auto configured = transport.apply_configure(prepared);
    ASSERT_TRUE(configured && configured->configured) << (configured ? "" : configured.error());

    auto send = [&](const std::string& path) {
      auto request = transport.prepare_request(path);
      if (!request) return std::expected<api_transport::HttpResponse, std::string>(std::unexpected(request.error()));
      return request->send("GET", {}, std::nullopt);
    };
    auto first = send("/fast");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->body, "answered");
    const pid_t worker = wait_for_child(::getpid(), "--api", 5s);
    ASSERT_GT(worker, 0);

    auto pending = std::async(std::launch::async, [&] { return send("/slow"); });
    ASSERT_TRUE(wait_until([&] {
      for (const auto& seen : panel_server->requests()) {
        if (seen.path == "/slow") return true;
      }
      return false;
    })) << "the request never reached the panel";
    ASSERT_EQ(::kill(worker, SIGKILL), 0);
    EXPECT_EQ(pending.get(), std::unexpected(api_transport::code::kRequestFailed));
    ASSERT_TRUE(wait_gone(worker));
    EXPECT_FALSE(transport.status().active);

    // The next request starts a new worker and goes through.
    auto after = send("/fast");
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->body, "answered");
    const pid_t next_worker = wait_for_child(::getpid(), "--api", 5s);
    EXPECT_GT(next_worker, 0);
    EXPECT_NE(next_worker, worker);
    transport.shutdown();
  }
  panel_server.reset();
  socks->kill();
  socks->wait_for(5s);
  expect_nothing_leaked(before, "killed during a panel request");
}

}  // namespace
}  // namespace orvalo::fault
