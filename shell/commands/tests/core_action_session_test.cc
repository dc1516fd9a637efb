// core_action over a real session: the scripted fake helper serves the
// session and the probes, a loopback HTTPS server the subscription.
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/random_id.h"
#include "shell/commands/core_action.h"
#include "testing/loopback_server.h"
#include "testing/test_ca.h"

namespace orvalo::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Response;
using testing::TestCa;

// The fake helper answers "latency" with 10 ms per character of the name,
// refuses "refused-*", gives no number for "nodelay-*" and takes 30 s for
// "slow-*".
const char* kSubscription =
    "proxies:\n"
    "  - {name: hk-1, type: socks5, server: 127.0.0.1, port: 1080}\n"
    "  - {name: refused-1, type: socks5, server: 127.0.0.1, port: 1081}\n"
    "  - {name: nodelay-1, type: socks5, server: 127.0.0.1, port: 1082}\n"
    "  - {name: slow-1, type: socks5, server: 127.0.0.1, port: 1083}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [hk-1, refused-1, nodelay-1, slow-1]}\n";

class CoreActionSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVALO_EXTRA_CA_FILE", ca_.certificate_file().c_str(), 1);
    ::unsetenv("FAKE_HELPER_SCRIPT");
    ::unsetenv("FAKE_HELPER_START");
    ::unsetenv("FAKE_HELPER_LOG");
    server_->route("/sub", Response::text(kSubscription));
    root_ = fs::temp_directory_path() / ("orvalo-commands-session-" + base::uuid_v4_simple());
    context_.core = std::make_shared<Guarded<Runtime>>(fs::path(FAKE_HELPER_PATH), root_ / "core");
    context_.probes = std::make_shared<ProbeJobs>();
    context_.blocking = &blocking_;
    context_.emit = [this](std::string_view event, const json& payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back({std::string(event), payload});
    };
    context_.diagnose = [this](std::uint16_t port) -> std::expected<json, std::string> {
      diagnosed_port_ = port;
      return json{{"services", json::array()}};
    };
    ASSERT_TRUE(op("prepare", {{"url", server_->url("/sub")}, {"owner", "owner"}}));
    ASSERT_TRUE(op("select", {{"group", "Proxy"}, {"node", "hk-1"}}));
  }
  void TearDown() override {
    blocking_.shutdown();
    context_.core.reset();
    ::unsetenv("ORVALO_EXTRA_CA_FILE");
    fs::remove_all(root_);
  }

  CommandResult op(const std::string& name, json args = nullptr) {
    std::promise<CommandResult> answer;
    json request{{"op", name}};
    if (!args.is_null()) request["args"] = std::move(args);
    core_action(context_, request, [&](CommandResult result) { answer.set_value(std::move(result)); });
    return answer.get_future().get();
  }
  std::vector<json> latency_events() {
    std::lock_guard lock(events_mutex_);
    std::vector<json> out;
    for (const auto& [name, payload] : events_) {
      if (name == "core-latency") out.push_back(payload);
    }
    return out;
  }

  TestCa ca_ = TestCa::create();
  std::unique_ptr<LoopbackServer> server_ = LoopbackServer::https(ca_);
  fs::path root_;
  ThreadPool blocking_{ThreadPool::growable(8)};
  CoreContext context_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, json>> events_;
  std::optional<std::uint16_t> diagnosed_port_;
};

TEST_F(CoreActionSessionTest, BatchReportsEveryNodeAsAnEvent) {
  const auto batch = op("latency-batch", {{"id", "b1"}, {"nodes", {"hk-1", "refused-1", "nodelay-1", "hk-1"}}});
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(*batch, (json{{"cancelled", false}}));
  EXPECT_EQ(latency_events(), (std::vector<json>{{{"id", "b1"}, {"node", "hk-1"}, {"delay", 40}},
                                                 {{"id", "b1"}, {"node", "refused-1"}, {"delay", nullptr}},
                                                 {{"id", "b1"}, {"node", "nodelay-1"}, {"delay", nullptr}}}));
  EXPECT_EQ(context_.probes->active_id(), std::nullopt);
}

TEST_F(CoreActionSessionTest, SingleProbeAnswersItsDelayOrFails) {
  EXPECT_EQ(*op("latency", {{"node", "hk-1"}}), (json{{"delay", 40}}));
  EXPECT_EQ(op("latency", {{"node", "nodelay-1"}}).error(), "测速失败");
  EXPECT_EQ(op("latency", {{"node", "refused-1"}}).error(), "测速失败");
  EXPECT_EQ(op("latency", {{"node", "Proxy"}}).error(), "未知节点");
  EXPECT_TRUE(latency_events().empty());
}

TEST_F(CoreActionSessionTest, StopCancelsARunningBatchFirst) {
  ASSERT_TRUE(op("network", {{"tun", "false"}, {"system_proxy", "false"}}));
  std::future<CommandResult> batch = std::async(std::launch::async, [this] {
    return op("latency-batch", {{"id", "b2"}, {"nodes", {"hk-1", "slow-1", "nodelay-1"}}});
  });
  // Wait for the first result, so the slow request is under way.
  for (int i = 0; i < 1000 && latency_events().empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(latency_events().size(), 1u);
  const auto started = std::chrono::steady_clock::now();
  const auto stopped = op("stop");
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["phase"], "disconnected");
  const auto answered = batch.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, (json{{"cancelled", true}}));
  EXPECT_EQ(latency_events().size(), 1u);  // nothing after the cancellation
}

TEST_F(CoreActionSessionTest, DiagnoseOnlyWhileConnectedWithThePortOfTheStats) {
  EXPECT_EQ(op("diagnose").error(), "ORVALO:connectFirst");
  ASSERT_TRUE(op("network", {{"tun", "false"}, {"system_proxy", "false"}}));
  ASSERT_TRUE(op("diagnose"));
  EXPECT_EQ(diagnosed_port_, 0);  // the fake helper reports proxy_port 0
  ASSERT_TRUE(op("stop"));
}

TEST_F(CoreActionSessionTest, ConnectChoosesSystemProxyOrTun) {
  const auto user = op("connect", {{"tun", true}});  // JSON true is not the flag
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ((*user)["phase"], "connected");
  EXPECT_EQ((*user)["system_proxy"], true);
  EXPECT_EQ(op("connect", {{"tun", "true"}}).error(),
            "Please install or update the network helper in Settings first (TUN can remain off)");
  EXPECT_EQ((*op("status"))["phase"], "disconnected");
}

}  // namespace
}  // namespace orvalo::shell
