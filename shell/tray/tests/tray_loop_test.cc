// The status loop and the menu actions against a real Runtime without a
// session, a recording tray and a recording event sink.
#include "shell/tray/tray_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "shell/tray/tray_actions.h"

namespace orvalo::shell {
namespace {

namespace fs = std::filesystem;

// Keeps the latest text per item and counts the writes, because the map alone cannot tell a
// rewrite of the same text from no write at all. The setters lock since a tick may run on another
// thread; the tests read the fields directly, after the tick has returned.
class RecordingTray final : public Tray {
 public:
  void set_item_text(const std::string& id, const std::string& text) override {
    std::lock_guard lock(mutex);
    texts[id] = text;
    ++text_writes;
  }
  void set_tooltip(const std::string& text) override {
    std::lock_guard lock(mutex);
    tooltip = text;
  }
  void update_icon(const TrayIconState& state) override {
    std::lock_guard lock(mutex);
    icon = state;
    ++icon_updates;
  }
  std::mutex mutex;
  std::map<std::string, std::string> texts;
  int text_writes = 0;
  std::string tooltip;
  TrayIconState icon;
  int icon_updates = 0;
};

// Wires a TrayContext to a real Runtime, a real probe registry and recording callbacks. The
// callbacks capture the fixture, so they must not run once it is gone.
class TrayLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tray-loop-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Both paths lie in the directory just created, which is still empty, so no helper program
    // exists there.
    context_.core = std::make_shared<Guarded<Runtime>>(root_ / "orvalo-core-helper", root_ / "core");
    context_.probes = std::make_shared<ProbeJobs>();
    context_.locale = std::make_shared<TrayLocale>("en-US");
    context_.blocking = &pool_;
    context_.tray = &tray_;
    context_.emit = [this](std::string_view event, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(std::string(event), payload);
    };
    context_.show = [this] { ++shows_; };
    context_.stop_api_proxy = [this] { ++api_stops_; };
    // Only records the code, so the test process survives a quit; -1 means that exit was not
    // requested.
    context_.exit = [this](int code) { exit_code_ = code; };
  }
  void TearDown() override {
    // Members are destroyed in reverse order, so pool_ would outlive tray_, context_ and events_.
    // Shutting it down here happens while everything its tasks could use still exists.
    pool_.shutdown();
    fs::remove_all(root_);
  }

  // Returns a copy taken under the lock, so a test can inspect it without holding events_mutex_.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  fs::path root_;
  ThreadPool pool_{ThreadPool::growable(4)};
  RecordingTray tray_;
  TrayContext context_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
  std::atomic<int> shows_{0};
  std::atomic<int> api_stops_{0};
  std::atomic<int> exit_code_{-1};
};

TEST_F(TrayLoopTest, FirstTickWritesEverythingAndLaterTicksOnlyChanges) {
  TrayStatusLoop loop(context_);
  ASSERT_TRUE(loop.tick());
  // One write for each of the ten menu items that carry text; the two separators have none.
  EXPECT_EQ(tray_.text_writes, 10);
  EXPECT_EQ(tray_.texts["info"], "Disconnected");
  EXPECT_EQ(tray_.texts["toggle"], "Connect");
  EXPECT_EQ(tray_.texts["mode-info"], "Mode: Rules");
  EXPECT_EQ(tray_.tooltip, "Orvalo · Disconnected\nUpload: 0 B/s\nDownload: 0 B/s");
  EXPECT_EQ(tray_.icon_updates, 1);
  EXPECT_FALSE(tray_.icon.connected);
  EXPECT_EQ(tray_.icon.status_text, "Disconnected");

  ASSERT_TRUE(loop.tick());
  // The status, language and mode are unchanged, so the second tick adds no writes and both counts
  // stay where they were.
  EXPECT_EQ(tray_.text_writes, 10);
  EXPECT_EQ(tray_.icon_updates, 1);

  // Every tick that got the lock emits, changed or not.
  auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "core-state");
  EXPECT_EQ(sent[0].second["phase"], "disconnected");
}

TEST_F(TrayLoopTest, LanguageChangeRewritesMenuAndTooltip) {
  TrayStatusLoop loop(context_);
  ASSERT_TRUE(loop.tick());
  ASSERT_TRUE(context_.locale->set("ja"));
  ASSERT_TRUE(loop.tick());
  // All ten items are written again, 10 + 10 = 20, although the connection itself has not changed.
  // The icon state carries the status text too, so the new language also brings a second icon
  // update.
  EXPECT_EQ(tray_.text_writes, 20);
  EXPECT_EQ(tray_.texts["quit"], "切断して終了");
  EXPECT_EQ(tray_.texts["info"], "未接続");
  EXPECT_EQ(tray_.tooltip, "Orvalo · 未接続\nアップロード: 0 B/s\nダウンロード: 0 B/s");
  EXPECT_EQ(tray_.icon_updates, 2);

  // A poisoned language falls back to English.
  context_.locale->poison();
  ASSERT_TRUE(loop.tick());
  EXPECT_EQ(tray_.texts["quit"], "Disconnect and quit");
}

TEST_F(TrayLoopTest, BusyOrPoisonedRuntimeSkipsTheTick) {
  TrayStatusLoop loop(context_);
  {
    auto held = context_.core->lock();
    ASSERT_TRUE(held);
    // The tick runs on another thread because this one holds the Runtime's lock. get() waits for
    // its result before `held` is released, so a tick that waited for the lock instead of giving
    // up would hang the test here.
    std::async(std::launch::async, [&] { EXPECT_FALSE(loop.tick()); }).get();
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(tray_.text_writes, 0);
  context_.core->poison();
  EXPECT_FALSE(loop.tick());
  EXPECT_TRUE(events().empty());
}

TEST_F(TrayLoopTest, ToggleAndShowAnswerOnTheMainThread) {
  // Handled inside the call without the pool, so the results can be checked at once. The window is
  // shown first, then the page is asked to toggle through an event with a null payload.
  on_tray_menu(context_, "toggle");
  EXPECT_EQ(shows_, 1);
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "core-toggle");
  EXPECT_TRUE(sent[0].second.is_null());
  on_tray_menu(context_, "show");
  EXPECT_EQ(shows_, 2);
  // "show" emits nothing, so the count is still the one event from "toggle".
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(TrayLoopTest, QuitWhileDisconnectedExitsWithZero) {
  auto cancellation = context_.probes->start("batch-1");
  ASSERT_TRUE(cancellation);
  // Called directly, bypassing the pool, so everything has happened when it returns. Probes are
  // cancelled before the Runtime's lock is taken; a successful stop then returns before the
  // snapshot is emitted, which is why no event is expected.
  run_tray_menu_task(context_, "quit");
  EXPECT_TRUE((*cancellation)->is_cancelled());
  EXPECT_EQ(api_stops_, 1);
  EXPECT_EQ(exit_code_, 0);
  EXPECT_TRUE(events().empty());
}

TEST_F(TrayLoopTest, ModeTaskEmitsTheSnapshot) {
  // The snapshot is emitted whether or not the mode change succeeds, and only "quit" can reach the
  // exit callback.
  run_tray_menu_task(context_, "global");
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "core-state");
  EXPECT_EQ(exit_code_, -1);
  // Unknown ids do nothing.
  run_tray_menu_task(context_, "mode-info");
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(TrayLoopTest, ExitCleanupWhileDisconnectedExits) {
  run_exit_cleanup(context_);
  EXPECT_EQ(exit_code_, 0);
  EXPECT_EQ(api_stops_, 1);
}

// Both paths give up as soon as the lock is refused, before the stop, the API proxy callback, the
// window and the exit, so no counter moves.
TEST_F(TrayLoopTest, ExitCleanupWithPoisonedRuntimeKeepsRunning) {
  context_.core->poison();
  run_exit_cleanup(context_);
  run_tray_menu_task(context_, "quit");
  EXPECT_EQ(exit_code_, -1);
  EXPECT_EQ(api_stops_, 0);
  EXPECT_EQ(shows_, 0);
}

}  // namespace
}  // namespace orvalo::shell

namespace orvalo::shell {
namespace {

// The Runtime is free and healthy here, so the false from tick() comes from the stop alone. If
// run_forever() ignored an earlier stop, this test would never end.
TEST_F(TrayLoopTest, StoppedLoopLeavesTrayAndPageAlone) {
  TrayStatusLoop loop(context_);
  auto stop = loop.stopper();
  stop();
  EXPECT_FALSE(loop.tick());
  EXPECT_EQ(tray_.text_writes, 0);
  EXPECT_TRUE(events().empty());
  loop.run_forever();  // returns at once
}

}  // namespace
}  // namespace orvalo::shell
