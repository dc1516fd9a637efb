// Helpers killed under the real application: the probe helper of a latency
// batch and the API proxy worker during a panel request. The page must get
// the command's message, the application must go on (a new worker, further
// commands), and it must keep no descriptor and no child of the dead helper.
#include <future>

#include "fault_e2e/tests/app_fixture.h"
#include "fault_e2e/tests/private_network.h"

namespace orvalo::fault {
namespace {

const fs::path kMicrosocks = "/usr/bin/microsocks";

std::size_t descriptors_of(pid_t pid) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(AppFault, LatencyBatchWhoseHelperIsKilledAnswersItsMessage) {
  start_app();
  ASSERT_TRUE(app_->core("prepare", {{"url", subscription_->url("/sub")}, {"owner", kOwner}}, 120s).contains("ok"));
  const std::size_t descriptors = descriptors_of(app_->pid());

  auto batch = std::async(std::launch::async, [&] {
    return app_->core("latency-batch", {{"id", "batch-killed"}, {"nodes", {"node-1"}}}, 90s);
  });
  // The probe is inside its latency request once the node sees its dial.
  ASSERT_TRUE(wait_until([&] { return node_.accepted() >= 1; })) << "the probe never dialled the node";
  const pid_t probe = wait_for_child(app_->pid(), "--probe", 5s);
  ASSERT_GT(probe, 0);
  ASSERT_EQ(::kill(probe, SIGKILL), 0);
  const json answer = batch.get();
  EXPECT_EQ(answer.value("error", ""), "内核响应不完整或过大") << answer.dump();
  EXPECT_TRUE(app_->events("core-latency").empty());
  EXPECT_TRUE(wait_gone(probe)) << "the killed probe helper was not reaped";
  EXPECT_TRUE(wait_until([&] { return descriptors_of(app_->pid()) <= descriptors; }, 10s))
      << "the app kept descriptors of the dead probe: " << descriptors_of(app_->pid()) << " > " << descriptors;

  // The session side is untouched and the next batch runs.
  EXPECT_EQ(app_->core("status")["ok"]["phase"], "ready");
  EXPECT_EQ(app_->finish(), 0);
}

TEST_F(AppFault, PanelRequestWhoseWorkerIsKilledAnswersRequestFailed) {
  if (!fs::exists(kMicrosocks)) GTEST_SKIP() << "microsocks is not installed";
  if (!private_network_problem().empty()) GTEST_SKIP() << private_network_problem();
  const std::uint16_t socks_port = testing::free_loopback_port();
  e2e::Process socks({kMicrosocks.string(), "-i", "127.0.0.1", "-p", std::to_string(socks_port)}, {}, {}, false);
  ASSERT_TRUE(wait_until([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(socks_port);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return up;
  })) << "microsocks did not start";
  // The panel's address is local but not loopback, so its transport policy
  // applies.
  auto panel = LoopbackServer::https_at(*ca_, kPanelAddress, {"localhost"}, {kPanelAddress});
  panel->route("/_proxy/app-transport", Response::text(R"({"enabled":true,"node_input":"socks5://127.0.0.1:)" +
                                                       std::to_string(socks_port) + R"(","revision":1})"));
  panel->route("/fast", Response::text("answered"));
  Response slow = Response::text("too late");
  slow.header_delay = 15s;
  panel->route("/slow", slow);
  const json bound = {{"origin", panel->origin()},
                      {"map_token", std::string(64, 'f')}};
  auto api = [&](const std::string& op, json args) {
    return app_->command("api_transport", {{"op", op}, {"args", std::move(args)}});
  };
  auto fetch = [&](const std::string& path) {
    json args = bound;
    args["path"] = path;
    args["method"] = "GET";
    args["headers"] = json::object();
    return api("fetch", args);
  };

  start_app();
  ASSERT_TRUE(api("enable", {{"enabled", true}}).contains("ok"));
  const json configured = api("configure", bound);
  ASSERT_TRUE(configured.contains("ok")) << configured.dump();
  const json first = fetch("/fast");
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const pid_t worker = wait_for_child(app_->pid(), "--api", 5s);
  ASSERT_GT(worker, 0);

  auto pending = std::async(std::launch::async, [&] { return fetch("/slow"); });
  ASSERT_TRUE(wait_until([&] {
    for (const auto& seen : panel->requests()) {
      if (seen.path == "/slow") return true;
    }
    return false;
  })) << "the request never reached the panel";
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  const json failed = pending.get();
  EXPECT_EQ(failed.value("error", ""), "API_PROXY_REQUEST_FAILED") << failed.dump();
  EXPECT_TRUE(wait_gone(worker)) << "the killed worker was not reaped";

  const json again = fetch("/fast");
  EXPECT_TRUE(again.contains("ok")) << again.dump();
  const pid_t next_worker = wait_for_child(app_->pid(), "--api", 5s);
  EXPECT_GT(next_worker, 0);
  EXPECT_NE(next_worker, worker);
  // Quitting stops the worker with the application.
  EXPECT_EQ(app_->finish(), 0);
  if (next_worker > 0) {
    EXPECT_TRUE(reap(next_worker, 10s));
  }
}

}  // namespace
}  // namespace orvalo::fault
