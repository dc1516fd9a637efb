/*
 * Exercises a Runtime that has no usable helper, no loaded subscription and no session, so its
 * operations must answer from argument checks and stored state. The fixture picks a unique
 * directory name for each test without creating it, which lets tests assert that nothing was
 * written to disk. Each test builds its own controller, so state carries over only between the
 * calls inside one test.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/random_id.h"

namespace orvalo {
namespace {

namespace fs = std::filesystem;

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvalo-runtime-" + base::uuid_v4_simple());
    // Never the real administrator prompt from a test.
    setenv("ORVALO_SERVICE_AUTHORIZER", "/nonexistent/orvalo-authorizer", 1);
  }
  // remove_all accepts a missing path, so tests that wrote nothing tear down without an error.
  void TearDown() override { fs::remove_all(root_); }

  // Nothing creates the helper named here. The staging failures expected further down depend on
  // its absence.
  Runtime make() { return Runtime(root_ / "resources" / "orvalo-core-helper", root_ / "core"); }

  fs::path root_;
};

TEST_F(RuntimeTest, FreshControllerDoesNoInputOrOutput) {
  Runtime runtime = make();
  EXPECT_EQ(runtime.snapshot(), Snapshot{});
  EXPECT_FALSE(runtime.connected());
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(RuntimeTest, PollWithoutSessionFillsOnlyTheTwoOwnStats) {
  Runtime runtime = make();
  const Snapshot polled = runtime.poll();
  ASSERT_TRUE(polled.stats.is_object());
  // Exactly two entries: without a session there are no helper figures to merge in.
  EXPECT_EQ(polled.stats.size(), 2u);
  EXPECT_TRUE(polled.stats["app_memory"].is_number_unsigned());
  EXPECT_GT(polled.stats["app_memory"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(polled.stats["core_running"], false);
  EXPECT_EQ(polled.phase, "disconnected");
}

TEST_F(RuntimeTest, StopWithoutSessionKeepsErrorAndClearResets) {
  Runtime runtime = make();
  (void)runtime.prepare("https://panel.invalid/sub", "owner");  // fails, stores its error
  ASSERT_TRUE(runtime.snapshot().error);
  // Polling fills the stats first, so the null stats after stop show a real reset and not a value
  // that was never set.
  runtime.poll();
  auto stopped = runtime.stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->phase, "disconnected");
  EXPECT_TRUE(stopped->stats.is_null());
  EXPECT_EQ(stopped->error, runtime.snapshot().error);
  auto cleared = runtime.clear();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, Snapshot{});
}

TEST_F(RuntimeTest, OperationsAnswerTheirMessagesWithoutProfileOrSession) {
  Runtime runtime = make();
  // Ids of 128 and 129 characters mark the length limit: 129 fails the id check, while 128 passes
  // it and is refused only for want of a session. The prefix "Cannot stage TUN installer: " is 28
  // characters long, so substr(0, 28) drops the system's error text behind it.
  struct Case {
    const char* what;
    std::function<std::string()> run;
    const char* message;
  } cases[] = {
      {"prepare without owner", [&] { return runtime.prepare("https://x", "").error(); }, "请先登录并选择套餐"},
      {"connect", [&] { return runtime.connect_with_tun(false).error(); }, "请先选择主要出口组和节点"},
      {"network", [&] { return runtime.network(true, true).error(); }, "请先选择主要出口组和节点"},
      {"mode Global", [&] { return runtime.mode("Global").error(); }, "无效代理模式"},
      {"select", [&] { return runtime.choose("g", "n").error(); }, "请先获取订阅"},
      {"close bad id", [&] { return runtime.close_connection("a_b").error(); }, "INVALID_CONNECTION_ID"},
      {"close empty id", [&] { return runtime.close_connection("").error(); }, "INVALID_CONNECTION_ID"},
      {"close long id", [&] { return runtime.close_connection(std::string(129, 'a')).error(); },
       "INVALID_CONNECTION_ID"},
      {"close all", [&] { return runtime.close_connection("all").error(); }, "内核尚未连接"},
      {"close max id", [&] { return runtime.close_connection(std::string(128, 'a')).error(); }, "内核尚未连接"},
      {"probe", [&] { return runtime.probe_task({"n"}).error(); }, "请先获取订阅"},
      {"install without a helper to stage", [&] { return runtime.manage_service(true).error().substr(0, 28); },
       "Cannot stage TUN installer: "},
      {"removal without a helper to stage", [&] { return runtime.manage_service(false).error().substr(0, 28); },
       "Cannot stage TUN installer: "},
  };
  // The cases share one runtime and run in order, so none may leave state that changes a later
  // answer.
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.message) << c.what;
  EXPECT_EQ(runtime.snapshot().phase, "disconnected");
}

TEST_F(RuntimeTest, ModeAndConnectionsWorkWithoutSession) {
  Runtime runtime = make();
  auto changed = runtime.mode("global");
  ASSERT_TRUE(changed);
  // Mode names are case-sensitive: "global" is accepted here, while "Global" is refused in the
  // table above.
  EXPECT_EQ(changed->mode, "global");
  EXPECT_EQ(runtime.connections().value().dump(), R"({"items":[],"total":0,"truncated":false})");
  EXPECT_EQ(runtime.service_status(), ServiceStatus{});
  // Nothing was loaded, so nothing was cached.
  EXPECT_FALSE(fs::exists(root_ / "core"));
}

TEST_F(RuntimeTest, SettingsRoundTripAndSetLan) {
  Runtime runtime = make();
  EXPECT_EQ(runtime.settings().value(), CoreSettings{});
  CoreSettings settings;
  settings.mtu = 1400;
  ASSERT_TRUE(runtime.save_settings(settings));
  EXPECT_EQ(runtime.settings()->mtu, 1400);
  auto lan = runtime.set_lan(true);
  ASSERT_TRUE(lan);
  EXPECT_TRUE(runtime.settings()->allow_lan);
  // set_lan must rewrite only its own field; the saved MTU of 1400 has to survive it.
  EXPECT_EQ(runtime.settings()->mtu, 1400);
}

}  // namespace
}  // namespace orvalo
