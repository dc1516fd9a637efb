#include "shell/commands/core_action.h"

#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/random_id.h"
#include "shell/commands/command_table.h"
#include "shell/commands/core_results.h"

namespace orvalo::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class CoreActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvalo-commands-" + base::uuid_v4_simple());
    // Never the real administrator prompt from a test.
    setenv("ORVALO_SERVICE_AUTHORIZER", "/nonexistent/orvalo-authorizer", 1);
    context_.core = std::make_shared<Guarded<Runtime>>(root_ / "resources" / "orvalo-core-helper", root_ / "core");
    context_.probes = std::make_shared<ProbeJobs>();
    context_.blocking = &blocking_;
    context_.emit = [this](std::string_view event, const json& payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back({std::string(event), payload});
    };
  }
  void TearDown() override {
    blocking_.shutdown();
    fs::remove_all(root_);
  }

  CommandResult call(const json& request) {
    std::promise<CommandResult> answer;
    core_action(context_, request, [&](CommandResult result) { answer.set_value(std::move(result)); });
    return answer.get_future().get();
  }
  CommandResult op(const std::string& name, json args = nullptr) {
    json request{{"op", name}};
    if (!args.is_null()) request["args"] = std::move(args);
    return call(request);
  }
  static std::string error_of(const CommandResult& result) { return result ? "(ok) " + result->dump() : result.error(); }

  fs::path root_;
  ThreadPool blocking_{ThreadPool::growable(8)};
  CoreContext context_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, json>> events_;
};

TEST_F(CoreActionTest, MessagesForTodaysStates) {
  const std::string long_id(128, 'a');
  struct Case {
    json request;
    const char* message;
  } cases[] = {
      {json{{"op", "Stop"}}, "Unsupported core action"},
      {json{{"op", "nope"}, {"args", {{"x", 1}}}}, "Unsupported core action"},
      {json{{"args", {}}}, "invalid args `op` for command `core_action`"},
      {json{{"op", 5}}, "invalid args `op` for command `core_action`"},
      {json("status"), "invalid args `op` for command `core_action`"},
      {json{{"op", "save-settings"}, {"args", {{"value", R"({"mtu":1279})"}}}}, "MTU must be between 1280 and 9000"},
      {json{{"op", "save-settings"}, {"args", {{"value", {{"mtu", 1500}}}}}}, "Invalid settings"},
      {json{{"op", "save-settings"}, {"args", {{"value", R"({"mtu":1500,"x":1})"}}}}, "Invalid settings"},
      {json{{"op", "save-settings"}}, "Invalid settings"},
      {json{{"op", "latency-batch"}, {"args", {{"id", "a_b"}, {"nodes", json::array()}}}}, "Invalid probe request"},
      {json{{"op", "latency-batch"}, {"args", {{"id", long_id + "a"}, {"nodes", json::array()}}}},
       "Invalid probe request"},
      {json{{"op", "latency-batch"}, {"args", {{"id", "ok"}}}}, "Invalid probe nodes"},
      {json{{"op", "latency-batch"}, {"args", {{"id", "ok"}, {"nodes", {1}}}}}, "Invalid probe nodes"},
      // A valid request reaches the probe task, which needs a profile.
      {json{{"op", "latency-batch"}, {"args", {{"id", long_id}, {"nodes", json::array()}}}}, "请先获取订阅"},
      {json{{"op", "cancel-latency"}, {"args", {{"id", "a b"}}}}, "Invalid probe request"},
      {json{{"op", "latency"}, {"args", {{"node", "hk"}}}}, "请先获取订阅"},
      {json{{"op", "diagnose"}}, "ORVALO:connectFirst"},
      {json{{"op", "select"}, {"args", {{"group", "g"}, {"node", "n"}}}}, "请先获取订阅"},
      {json{{"op", "mode"}, {"args", {{"mode", "Global"}}}}, "无效代理模式"},
      {json{{"op", "connect"}, {"args", {{"tun", true}}}}, "请先选择主要出口组和节点"},
      {json{{"op", "prepare"}, {"args", {{"url", "https://x"}}}}, "请先登录并选择套餐"},
      {json{{"op", "close-connection"}, {"args", {{"id", "a_b"}}}}, "INVALID_CONNECTION_ID"},
      {json{{"op", "close-connection"}, {"args", {{"id", "all"}}}}, "内核尚未连接"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(c.request)), c.message) << c.request.dump();
}

TEST_F(CoreActionTest, StatusWithoutArgsIsADefaultSnapshotWithOwnStats) {
  const auto result = op("status");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["phase"], "disconnected");
  EXPECT_TRUE((*result)["profile"].is_null());
  EXPECT_EQ((*result)["stats"].size(), 2u);
  EXPECT_TRUE((*result)["stats"]["app_memory"].is_number());
  EXPECT_EQ((*result)["stats"]["core_running"], false);
}

TEST_F(CoreActionTest, SavedSettingsReadBack) {
  const json value{{"mtu", 1400}, {"allow_lan", true}, {"dns", {{"mode", "redir-host"}}}};
  const auto saved = op("save-settings", {{"value", value.dump()}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["mtu"], 1400);
  const auto read = op("settings");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *saved);
  EXPECT_EQ((*read)["dns"]["mode"], "redir-host");

  const auto lan = op("local-network");
  ASSERT_TRUE(lan);
  EXPECT_EQ(*lan, (json{{"lan_ip", nullptr}, {"allow_lan", true}}));
  ASSERT_TRUE(op("set-lan", {{"enabled", "false"}}));
  EXPECT_EQ((*op("local-network"))["allow_lan"], false);
}

TEST_F(CoreActionTest, OtherRecordsAsResults) {
  EXPECT_EQ(*op("connections"), (json{{"items", json::array()}, {"total", 0}, {"truncated", false}}));
  EXPECT_EQ(*op("service-status"),
            (json{{"installed", false}, {"running", false}, {"compatible", false}, {"version", nullptr}}));
  // Removal stages the application's helper first, and this test has none.
  EXPECT_TRUE(op("uninstall-service").error().starts_with("Cannot stage TUN installer: "));
  EXPECT_EQ((*op("mode", {{"mode", "direct"}}))["mode"], "direct");
  EXPECT_EQ((*op("stop"))["mode"], "direct");
  EXPECT_EQ((*op("clear"))["mode"], "rule");
}

TEST_F(CoreActionTest, SessionChangingOperationsCancelTheRunningProbeFirst) {
  for (const char* name : {"stop", "clear", "prepare", "network", "connect", "set-lan", "install-service",
                           "uninstall-service"}) {
    auto handle = context_.probes->start("job").value();
    (void)op(name);
    EXPECT_TRUE(handle->is_cancelled()) << name;
    context_.probes->finish("job");
  }
  for (const char* name : {"status", "mode", "select", "settings", "connections", "diagnose", "latency"}) {
    auto handle = context_.probes->start("job").value();
    (void)op(name);
    // A single latency probe replaces the running job through the registry;
    // it fails before registering today, so nothing is cancelled.
    EXPECT_FALSE(handle->is_cancelled()) << name;
    context_.probes->finish("job");
  }
}

TEST_F(CoreActionTest, CancelBeforeBatchAnswersCancelledWithoutEvents) {
  EXPECT_EQ(*op("cancel-latency", {{"id", "x"}}), (json{{"cancelled", true}}));
  const auto batch = op("latency-batch", {{"id", "x"}, {"nodes", {"hk"}}});
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(*batch, (json{{"cancelled", true}}));
  std::lock_guard lock(events_mutex_);
  EXPECT_TRUE(events_.empty());
  // The batch finished, so its identifier is free again in the registry.
  EXPECT_EQ(context_.probes->active_id(), std::nullopt);
}

TEST_F(CoreActionTest, DuplicateBatchIsRefusedWhileTheFirstRuns) {
  auto first = context_.probes->start("dup").value();
  EXPECT_EQ(error_of(op("latency-batch", {{"id", "dup"}, {"nodes", json::array()}})), "Duplicate probe request");
  EXPECT_FALSE(first->is_cancelled());
}

TEST_F(CoreActionTest, FailureUnderTheLockPoisonsTheRuntime) {
  context_.lan_address = []() -> std::optional<std::string> { throw std::runtime_error("interface list broke"); };
  EXPECT_EQ(error_of(op("local-network")), "Core operation failed");
  EXPECT_TRUE(context_.core->poisoned());
  EXPECT_EQ(error_of(op("status")), "Core state unavailable");
  EXPECT_EQ(error_of(op("Stop")), "Core state unavailable");
  EXPECT_EQ(error_of(op("diagnose")), "Core state unavailable");
  EXPECT_EQ(error_of(op("latency-batch", {{"id", "z"}, {"nodes", json::array()}})), "Core state unavailable");
  // Probe bookkeeping needs no Runtime lock.
  EXPECT_EQ(*op("cancel-latency", {{"id", "z"}}), (json{{"cancelled", true}}));
}

TEST_F(CoreActionTest, DroppedBlockingTaskAnswersOperationFailed) {
  blocking_.shutdown();
  EXPECT_EQ(error_of(op("status")), "Core operation failed");
}

TEST(CoreResultsTest, UnwritableValueAnswersTheRecordsMessage) {
  EXPECT_EQ(json_result(Json("\xff"), "Cannot serialize core state").error(), "Cannot serialize core state");
  // Records reach the page with their keys in the record's own order.
  EXPECT_EQ(json_result(Json::object({{"b", 1}, {"a", 2}}), "x")->dump(), R"({"b":1,"a":2})");
}

TEST(CommandTableTest, DispatchRunsBodiesWhereTheirModeSays) {
  ThreadPool workers(ThreadPool::fixed(2));
  CommandTable table(workers);
  const auto main_thread = std::this_thread::get_id();
  table.add("sync", CommandMode::synchronous, [&](json args, Reply reply) {
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    reply(args);
  });
  table.add("async", CommandMode::asynchronous, [&](json, Reply reply) {
    EXPECT_NE(std::this_thread::get_id(), main_thread);
    reply(json("done"));
  });
  table.add("forgets", CommandMode::asynchronous, [](json, Reply) {});

  auto run = [&](const std::string& name) {
    std::promise<CommandResult> answer;
    table.dispatch(name, json{{"k", 1}}, [&](CommandResult r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  };
  EXPECT_EQ(*run("sync"), (json{{"k", 1}}));
  EXPECT_EQ(*run("async"), json("done"));
  EXPECT_EQ(run("forgets").error(), "Command was not run");
  EXPECT_EQ(run("missing").error(), "Unknown command: missing");
}

}  // namespace
}  // namespace orvalo::shell
