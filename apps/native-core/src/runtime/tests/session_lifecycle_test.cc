// The session lifecycle and controls against the scripted fake helper and a
// loopback HTTPS subscription server.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/random_id.h"
#include "helper_process/child.h"
#include "runtime/runtime.h"
#include "service/service.h"
#include "session_cache/session_cache.h"
#include "testing/loopback_server.h"
#include "testing/test_ca.h"

namespace orvalo {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::Response;
using testing::TestCa;

// Builds a profile with two nodes and two groups, where Auto is listed inside Proxy as a group and
// not a node. Only the first node's name varies, so tests can tell from it which subscription was
// loaded.
std::string subscription(const std::string& node) {
  return "proxies:\n"
         "  - {name: " + node + ", type: socks5, server: 127.0.0.1, port: 1080}\n"
         "  - {name: jp-1, type: socks5, server: 127.0.0.1, port: 1081}\n"
         "proxy-groups:\n"
         "  - {name: Proxy, type: select, proxies: [" + node + ", jp-1, Auto]}\n"
         "  - {name: Auto, type: select, proxies: [jp-1]}\n"
         "rules:\n"
         "  - MATCH,Proxy\n";
}

// Each test gets its own directory, HTTPS server and Runtime. The helper is steered through
// environment variables, which child processes inherit when they are spawned, so a script must be
// set before the helper it should affect starts. Helpers append what they receive to one log, and
// the tests read the order of operations back from it.
class SessionLifecycleTest : public ::testing::Test {
 protected:
  SessionLifecycleTest() : ca_(TestCa::create()), server_(LoopbackServer::https(ca_)) {
    root_ = fs::temp_directory_path() / ("runtime-session-" + base::uuid_v4_simple());
    fs::create_directories(root_);
    log_ = root_ / "helper.log";
    ::setenv("ORVALO_EXTRA_CA_FILE", ca_.certificate_file().c_str(), 1);
    ::setenv("FAKE_HELPER_LOG", log_.c_str(), 1);
    ::unsetenv("FAKE_HELPER_SCRIPT");
    ::unsetenv("FAKE_HELPER_START");
    server_->route("/sub", Response::text(subscription("hk-1")));
    server_->route("/other", Response::text(subscription("us-1")));
    // The node name is what matters here: the validation test expects a configuration holding it
    // to be refused.
    server_->route("/rejected", Response::text(subscription("invalid-1")));
    server_->route("/missing", Response::text("gone", 404));
    runtime_ = std::make_unique<Runtime>(FAKE_HELPER_PATH, root_ / "core");
  }
  ~SessionLifecycleTest() override {
    // The runtime goes first, while the directory and the variables it was working with are still
    // in place.
    runtime_.reset();
    ::unsetenv("ORVALO_EXTRA_CA_FILE");
    ::unsetenv("FAKE_HELPER_LOG");
    ::unsetenv("FAKE_HELPER_SCRIPT");
    ::unsetenv("FAKE_HELPER_START");
    ::unsetenv("ORVALO_SERVICE_ROOT");
    fs::remove_all(root_);
  }

  SnapshotResult prepare(const std::string& path = "/sub", const std::string& owner = "owner-a") {
    return runtime_->prepare(server_->url(path), owner);
  }

  // prepare, choose and connect in user mode.
  void connect() {
    // A fatal assertion returns only from connect(), not from the calling test, which would carry
    // on with whatever state was reached.
    ASSERT_TRUE(prepare());
    ASSERT_TRUE(runtime_->choose("Proxy", "hk-1"));
    auto started = runtime_->start_session(false, false);
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(started->phase, phase::kConnected);
  }

  // Request lines the fake helpers received, oldest first (argument lines left out).
  std::vector<Json> requests() {
    std::vector<Json> out;
    // If the log does not exist, the stream fails to open and the result is an empty list, so
    // ops() also works right after forget_requests().
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("args ")) continue;
      // With exceptions turned off, an unreadable line becomes a discarded value instead of
      // throwing here.
      out.push_back(Json::parse(line, nullptr, false));
    }
    return out;
  }
  std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const Json& r : requests()) out.push_back(r.value("op", ""));
    return out;
  }
  // Tests call this while a helper is running and then expect new lines, so the helper has to open
  // the log by name again rather than keep writing to the deleted file.
  void forget_requests() { fs::remove(log_); }

  // Declared before server_ because members are initialised in declaration order and the server is
  // built from this CA.
  TestCa ca_;
  std::unique_ptr<LoopbackServer> server_;
  fs::path root_;
  fs::path log_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(SessionLifecycleTest, PrepareLoadsAValidatedSubscriptionAndCachesIt) {
  auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->phase, phase::kReady);
  ASSERT_TRUE(prepared->profile);
  // Only hk-1 and jp-1 count; the groups Proxy and Auto are not nodes.
  EXPECT_EQ(prepared->profile->nodes.size(), 2u);
  EXPECT_EQ(prepared->group, "");  // two groups and no earlier choice
  EXPECT_GT(prepared->updated_at, 0u);
  EXPECT_EQ(prepared->error, std::nullopt);
  EXPECT_TRUE(fs::exists(session_cache::cache_path(root_ / "core", "owner-a")));
}

TEST_F(SessionLifecycleTest, PrepareKeepsTheChoiceAndModeAcrossRefreshes) {
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(runtime_->choose("Proxy", "jp-1"));
  ASSERT_TRUE(runtime_->mode("global"));
  auto again = prepare();
  ASSERT_TRUE(again);
  // With two groups in the profile nothing would be picked automatically, so these values can only
  // come from the earlier choice.
  EXPECT_EQ(again->group, "Proxy");
  EXPECT_EQ(again->selected, "jp-1");
  EXPECT_EQ(again->mode, "global");
  // A profile without the node keeps the group only.
  server_->route("/sub", Response::text(
                             "proxies:\n  - {name: hk-1, type: socks5, server: 127.0.0.1, port: 1}\n"
                             "proxy-groups:\n  - {name: Proxy, type: select, proxies: [hk-1]}\n"));
  // jp-1 is gone from the new profile, so the node is emptied rather than replaced by hk-1.
  again = prepare();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->group, "Proxy");
  EXPECT_EQ(again->selected, "");
}

TEST_F(SessionLifecycleTest, PrepareRefusals) {
  EXPECT_EQ(runtime_->prepare(server_->url("/sub"), ""), std::unexpected("请先登录并选择套餐"));
  connect();
  const auto before = runtime_->snapshot();
  // Taken after connect(), whose own download would otherwise be counted.
  const auto hits = server_->request_count();
  EXPECT_EQ(prepare(), std::unexpected("请先断开连接，再刷新订阅"));
  EXPECT_EQ(server_->request_count(), hits);  // nothing downloaded
  // This refusal is only returned. Unlike a failed download or validation, it is not stored in the
  // snapshot.
  EXPECT_EQ(runtime_->snapshot().error, before.error);
}

TEST_F(SessionLifecycleTest, FailedValidationKeepsWhatWasLoaded) {
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(runtime_->choose("Proxy", "hk-1"));
  const Snapshot before = runtime_->snapshot();
  auto failed = prepare("/rejected");
  EXPECT_EQ(failed, std::unexpected("Mihomo 配置校验失败，保留此前可用配置"));
  Snapshot after = runtime_->snapshot();
  EXPECT_EQ(after.error, "Mihomo 配置校验失败，保留此前可用配置");
  // The error is the one field allowed to differ. Evening it out lets a single comparison cover
  // the whole rest of the snapshot.
  after.error = before.error;
  EXPECT_EQ(after, before);
  // The session can still start on the kept configuration.
  EXPECT_TRUE(runtime_->start_session(false, false));
}

TEST_F(SessionLifecycleTest, FailedDownloadKeepsTheLoadedConfiguration) {
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(runtime_->choose("Proxy", "hk-1"));
  const Snapshot before = runtime_->snapshot();
  // The cache file is damaged meanwhile: with a configuration loaded it is
  // not consulted, so the download's own message stands.
  std::ofstream(session_cache::cache_path(root_ / "core", "owner-a")) << "garbage";
  EXPECT_EQ(prepare("/missing"), std::unexpected("订阅下载失败（HTTP 404）"));
  Snapshot after = runtime_->snapshot();
  EXPECT_EQ(after.error, "订阅下载失败（HTTP 404）");
  // As above, only the error may have changed.
  after.error = before.error;
  EXPECT_EQ(after, before);
}

TEST_F(SessionLifecycleTest, FailedDownloadFallsBackToTheAccountsCache) {
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(runtime_->choose("Proxy", "hk-1"));
  // A new controller (the application restarted) with the panel unreachable.
  runtime_ = std::make_unique<Runtime>(FAKE_HELPER_PATH, root_ / "core");
  auto offline = prepare("/missing");
  // prepare returns an error although the cached profile was loaded and the phase is ready. A
  // caller has to look at the snapshot to learn that a session can be started.
  EXPECT_EQ(offline, std::unexpected("订阅下载失败（HTTP 404）"));
  const Snapshot& s = runtime_->snapshot();
  EXPECT_EQ(s.phase, phase::kReady);
  ASSERT_TRUE(s.profile);
  // The choice was made after prepare had finished, so finding it in a new controller shows that
  // it is saved separately from the download.
  EXPECT_EQ(s.selected, "hk-1");
  EXPECT_EQ(s.error, "订阅下载失败（HTTP 404）");
  EXPECT_TRUE(runtime_->start_session(false, false));
}

TEST_F(SessionLifecycleTest, FailedDownloadWithoutCacheChangesOnlyTheError) {
  auto offline = prepare("/missing", "nobody");
  EXPECT_EQ(offline, std::unexpected("订阅下载失败（HTTP 404）"));
  // Starting from a default snapshot proves that no other field was touched.
  Snapshot expected;
  expected.error = "订阅下载失败（HTTP 404）";
  EXPECT_EQ(runtime_->snapshot(), expected);
}

TEST_F(SessionLifecycleTest, DamagedCacheReplacesTheDownloadMessage) {
  fs::create_directories(root_ / "core");
  // The JSON breaks off after a key, as a half-written file would.
  std::ofstream(session_cache::cache_path(root_ / "core", "owner-a")) << "{\"config\":";
  // Nothing is loaded yet, so the cache is consulted after the failed download, and its own error
  // takes the place of the HTTP 404 message.
  EXPECT_EQ(prepare("/missing"), std::unexpected("订阅缓存损坏"));
  EXPECT_EQ(runtime_->snapshot().phase, phase::kDisconnected);
  EXPECT_EQ(runtime_->snapshot().profile, std::nullopt);
}

TEST_F(SessionLifecycleTest, AnotherAccountClearsTheFirstAndLoadsItsOwnCache) {
  ASSERT_TRUE(prepare("/other", "owner-b"));  // owner-b has a cache now
  ASSERT_TRUE(runtime_->choose("Proxy", "us-1"));
  ASSERT_TRUE(prepare("/sub", "owner-a"));    // switching deletes owner-b's cache
  EXPECT_FALSE(fs::exists(session_cache::cache_path(root_ / "core", "owner-b")));
  // owner-a's cache is loaded before the download of the switch; the
  // download then refreshes it.
  runtime_ = std::make_unique<Runtime>(FAKE_HELPER_PATH, root_ / "core");
  // The download fails, so whatever profile appears can only come from owner-a's cache.
  auto loaded = prepare("/missing", "owner-a");
  EXPECT_FALSE(loaded);
  ASSERT_TRUE(runtime_->snapshot().profile);
  // hk-1 is served by /sub and us-1 by /other, so the name shows that owner-b's profile did not
  // leak into this account.
  EXPECT_EQ(runtime_->snapshot().profile->nodes[0].name, "hk-1");
}

// Follows one session from start to stop: the first request must carry the choice, the flags, the
// settings and a token, poll must copy the helper's figures into the snapshot, and stop must reset
// them.
TEST_F(SessionLifecycleTest, StartSendsEverythingTheHelperNeedsAndPollFollows) {
  connect();
  const auto sent = requests();
  // A fatal check, because sent[0] and sent[1] are indexed below without further tests.
  ASSERT_GE(sent.size(), 2u);
  const Json& start = sent[0];
  EXPECT_EQ(start["op"], "start");
  EXPECT_EQ(start["tun"], false);
  EXPECT_EQ(start["system_proxy"], false);
  EXPECT_EQ(start["group"], "Proxy");
  EXPECT_EQ(start["node"], "hk-1");
  EXPECT_EQ(start["mode"], "rule");
  EXPECT_EQ(start["token"].get<std::string>().size(), 32u);
  EXPECT_TRUE(start["config"].get<std::string>().find("hk-1") != std::string::npos);
  // The request is written with sorted keys; compare as unordered objects.
  EXPECT_EQ(nlohmann::json::parse(start["settings"].dump()),
            nlohmann::json::parse(to_json(CoreSettings{}).dump()));
  // start_session polls once by itself, so a status request follows the start without a call to
  // poll().
  EXPECT_EQ(sent[1]["op"], "status");

  const Snapshot polled = runtime_->poll();
  EXPECT_EQ(polled.phase, phase::kConnected);
  EXPECT_EQ(polled.upload, 100u);
  EXPECT_EQ(polled.download, 200u);
  EXPECT_EQ(polled.connectivity, "online");
  EXPECT_EQ(polled.stats["upload_total"], 1234);
  EXPECT_EQ(polled.stats["core_running"], true);
  EXPECT_TRUE(polled.stats.contains("app_memory"));

  auto stopped = runtime_->stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->phase, phase::kDisconnected);
  // After stop the stats are null again and not an object filled with zeros.
  EXPECT_EQ(stopped->stats, nullptr);
  EXPECT_EQ(stopped->upload, 0u);
  EXPECT_EQ(ops().back(), "stop");
  EXPECT_FALSE(runtime_->connected());
}

TEST_F(SessionLifecycleTest, StartWithTheSameFlagsOnlyPolls) {
  connect();
  forget_requests();
  ASSERT_TRUE(runtime_->start_session(false, false));
  // A second start with unchanged flags leaves the helper running and only refreshes the status.
  EXPECT_EQ(ops(), std::vector<std::string>{"status"});
  forget_requests();
  auto switched = runtime_->start_session(false, true);
  ASSERT_TRUE(switched) << switched.error();
  // A changed flag cannot be applied to a running session: the old one is stopped before a new one
  // starts.
  EXPECT_EQ(ops(), (std::vector<std::string>{"stop", "start", "status"}));
  // Index 1 is the start request in the stop, start, status sequence.
  EXPECT_EQ(requests()[1]["system_proxy"], true);
}

TEST_F(SessionLifecycleTest, RefusedStartFailsTheSession) {
  ::setenv("FAKE_HELPER_SCRIPT", "{\"start\":\"refuse\"}", 1);
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(runtime_->choose("Proxy", "hk-1"));
  // The helper's own refusal text is passed on unchanged.
  EXPECT_EQ(runtime_->start_session(false, false), std::unexpected("start refused"));
  EXPECT_EQ(runtime_->snapshot().phase, phase::kFailed);
  EXPECT_EQ(runtime_->snapshot().error, "start refused");
  EXPECT_FALSE(runtime_->connected());
  // A helper that refused to start is still told to stop, so it does not linger. Validation during
  // prepare() adds no entry here.
  EXPECT_EQ(ops(), (std::vector<std::string>{"start", "stop"}));
}

// Each case breaks the status answer in a different way, expects a failed snapshot with no
// connection left, and then starts again with the script removed. The passes share one runtime, so
// each must end with a stop: prepare() is refused while connected.
TEST_F(SessionLifecycleTest, BrokenChannelsFailTheSessionAndAReconnectWorks) {
  struct Case {
    const char* name;
    const char* script;
    std::string message;
  };
  const Case cases[] = {
      {"garbage", "{\"status\":\"garbage\"}", "内核通信中断"},
      {"closed", "{\"status\":\"close\"}", "内核响应不完整或过大"},
      {"died", "{\"status\":\"die\"}", "内核响应不完整或过大"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first status (inside start) must succeed: break only later polls.
    ::unsetenv("FAKE_HELPER_SCRIPT");
    connect();
    // The running helper was spawned without the script. Only a newly started one picks up the
    // variable set next.
    ASSERT_TRUE(runtime_->stop());
    ::setenv("FAKE_HELPER_SCRIPT", c.script, 1);
    // The script breaks only the status answer, so the start request itself is accepted.
    auto started = runtime_->start_session(false, false);
    // start's own poll already meets the broken status answer.
    ASSERT_TRUE(started);
    // The call returned a value, yet the session has failed. Callers must check the phase as well
    // as the result.
    EXPECT_EQ(started->phase, phase::kFailed);
    EXPECT_EQ(started->error, c.message);
    EXPECT_EQ(started->stats["core_running"], false);
    EXPECT_FALSE(runtime_->connected());
    ::unsetenv("FAKE_HELPER_SCRIPT");
    // No new prepare or choose is needed: the configuration and the selection outlive the failed
    // session.
    auto again = runtime_->start_session(false, false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->phase, phase::kConnected);
    // A successful start also clears the error left by the failure.
    EXPECT_EQ(again->error, std::nullopt);
    ASSERT_TRUE(runtime_->stop());
  }
}

TEST_F(SessionLifecycleTest, StopWithADeadHelperReportsTheChannelFailure) {
  ::setenv("FAKE_HELPER_SCRIPT", "{\"stop\":\"die\"}", 1);
  connect();
  const auto stopped = runtime_->stop();
  // The helper dies on the stop request, so no complete answer arrives. The session is dropped all
  // the same.
  EXPECT_EQ(stopped, std::unexpected("内核响应不完整或过大"));
  EXPECT_EQ(runtime_->snapshot().phase, phase::kFailed);
  EXPECT_FALSE(runtime_->connected());
  // Now there is no session: stop just reports "disconnected", error kept.
  auto again = runtime_->stop();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->phase, phase::kDisconnected);
  // Unlike a successful start, this stop leaves the old error in place for the user to see.
  EXPECT_EQ(again->error, "内核响应不完整或过大");
}

TEST_F(SessionLifecycleTest, RefusedStopKeepsTheSessionDisconnecting) {
  ::setenv("FAKE_HELPER_SCRIPT", "{\"stop\":\"refuse\"}", 1);
  connect();
  EXPECT_EQ(runtime_->stop(), std::unexpected("stop refused"));
  // A refusal means that the helper is still alive. The connection is kept, and the phase stays at
  // disconnecting instead of claiming that the session ended.
  EXPECT_EQ(runtime_->snapshot().phase, phase::kDisconnecting);
  EXPECT_TRUE(runtime_->connected());
}

TEST_F(SessionLifecycleTest, HelperThatNeverListensIsNotReady) {
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(runtime_->choose("Proxy", "hk-1"));
  ::setenv("FAKE_HELPER_START", "exit", 1);
  EXPECT_EQ(runtime_->start_session(false, false), std::unexpected("辅助进程未就绪，请重试"));
  // No session was ever opened, so the phase goes back to ready and not to failed, unlike a
  // refused start.
  EXPECT_EQ(runtime_->snapshot().phase, phase::kReady);
}

TEST_F(SessionLifecycleTest, StartNeedsAChoiceAConfigurationAndTheHelper) {
  // Neither a configuration nor a choice exists yet, and the missing choice is what gets reported.
  EXPECT_EQ(runtime_->start_session(false, false), std::unexpected("请先选择主要出口组和节点"));
  // A helper that disappears after the refresh (an incomplete installation).
  const fs::path copy = root_ / "orvalo-core-helper";
  fs::copy_file(FAKE_HELPER_PATH, copy);
  // A separate Runtime on the copied helper, so removing the file later does not touch the binary
  // that other tests use.
  Runtime runtime(copy, root_ / "core");
  ASSERT_TRUE(runtime.prepare(server_->url("/sub"), "owner-a"));
  ASSERT_TRUE(runtime.choose("Proxy", "hk-1"));
  // Removed only after prepare and choose succeeded, so the helper is the single thing missing
  // below.
  fs::remove(copy);
  // Starting and preparing report the missing binary with different messages, so both are checked.
  EXPECT_EQ(runtime.start_session(false, false),
            std::unexpected("缺少内核辅助程序，请运行 npm run prepare:core 后重启应用"));
  EXPECT_EQ(runtime.prepare(server_->url("/sub"), "owner-a"),
            std::unexpected("缺少配置校验程序，请先运行 npm run prepare:core"));
}

TEST_F(SessionLifecycleTest, TunAsksForTheNetworkHelper) {
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(runtime_->choose("Proxy", "hk-1"));
  // The first argument asks for TUN and the second for the system proxy. TUN is refused with
  // advice and does not fall back to a user-mode session.
  EXPECT_EQ(runtime_->start_session(true, true),
            std::unexpected("Please install or update the network helper in Settings first (TUN can remain off)"));
  EXPECT_FALSE(runtime_->connected());
}

TEST_F(SessionLifecycleTest, GlobalModeClosesConnectionsOnlyWhenItChangesTheRoute) {
  connect();
  forget_requests();
  ASSERT_TRUE(runtime_->mode("direct"));
  // Switching to direct mode leaves open connections alone.
  EXPECT_EQ(ops(), std::vector<std::string>{"mode"});
  forget_requests();
  ASSERT_TRUE(runtime_->mode("global"));
  // The switch to global comes with a close request, so existing connections do not stay on their
  // old route. The mode is sent first, so connections opened afterwards already use the new one.
  EXPECT_EQ(ops(), (std::vector<std::string>{"mode", "close-connection"}));
  EXPECT_EQ(requests()[1]["id"], "all");
  forget_requests();
  ASSERT_TRUE(runtime_->mode("global"));
  // Already global with the same node: the mode is sent again, but nothing is closed.
  EXPECT_EQ(ops(), std::vector<std::string>{"mode"});
  forget_requests();
  ASSERT_TRUE(runtime_->choose("Proxy", "hk-1"));  // unchanged choice
  EXPECT_EQ(ops(), std::vector<std::string>{"select"});
  forget_requests();
  ASSERT_TRUE(runtime_->choose("Proxy", "jp-1"));
  // In global mode a different node changes the route, so the connections are closed. The
  // unchanged choice just before sent only the selection.
  EXPECT_EQ(ops(), (std::vector<std::string>{"select", "close-connection"}));
}

TEST_F(SessionLifecycleTest, ConnectionsComeFromTheHelper) {
  auto none = runtime_->connections();
  ASSERT_TRUE(none);
  // Without a session the list is empty and not an error, whereas closing a connection is refused.
  EXPECT_EQ(*none, Json({{"items", Json::array()}, {"total", 0}, {"truncated", false}}));
  EXPECT_EQ(runtime_->close_connection("c1"), std::unexpected("内核尚未连接"));
  connect();
  auto listed = runtime_->connections();
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["total"], 1);
  EXPECT_EQ(runtime_->close_connection("c1"), Json({{"closed", "c1"}}));
  EXPECT_EQ(runtime_->close_connection("a_b"), std::unexpected("INVALID_CONNECTION_ID"));
}

TEST_F(SessionLifecycleTest, LanAccessRestartsARunningSession) {
  connect();
  forget_requests();
  auto restarted = runtime_->set_lan(true);
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(restarted->phase, phase::kConnected);
  // Settings travel with the start request, so a running session has to be restarted to receive
  // the new value.
  EXPECT_EQ(ops(), (std::vector<std::string>{"stop", "start", "status"}));
  EXPECT_EQ(requests()[1]["settings"]["allow_lan"], true);
  EXPECT_EQ(runtime_->settings()->allow_lan, true);
}

TEST_F(SessionLifecycleTest, ClearForgetsEverythingAndDeletesTheCache) {
  connect();
  auto cleared = runtime_->clear();
  ASSERT_TRUE(cleared);
  // Clearing also ends the running session: the result equals a snapshot that was never used.
  EXPECT_EQ(*cleared, Snapshot{});
  EXPECT_FALSE(fs::exists(session_cache::cache_path(root_ / "core", "owner-a")));
  // The choice is gone too, so the start is refused just as on a new controller.
  EXPECT_EQ(runtime_->start_session(false, false), std::unexpected("请先选择主要出口组和节点"));
}

TEST_F(SessionLifecycleTest, ProbeTaskRunsOnItsOwnHelper) {
  ASSERT_TRUE(prepare());
  auto task = runtime_->probe_task({"hk-1", "jp-1", "hk-1"});
  ASSERT_TRUE(task) << task.error();
  // Duplicates are dropped and the order of first appearance is kept.
  EXPECT_EQ(task->names, (std::vector<std::string>{"hk-1", "jp-1"}));
  EXPECT_FALSE(task->settings.allow_lan);
  ProbeCancellation cancellation;
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> results;
  auto ran = task->run(cancellation, [&](const std::string& node, std::optional<std::uint64_t> delay) {
    results.emplace_back(node, delay);
  });
  ASSERT_TRUE(ran) << ran.error();
  // One result for each distinct node, in the order requested.
  EXPECT_EQ(results, (std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
                         {"hk-1", 40}, {"jp-1", 40}}));
  // A probe does not touch the session.
  EXPECT_EQ(runtime_->snapshot().phase, phase::kReady);
  // Proxy exists in the profile, but as a group, and only nodes can be probed.
  EXPECT_EQ(runtime_->probe_task({"Proxy"}), std::unexpected("未知节点"));
}

}  // namespace
}  // namespace orvalo

namespace orvalo {
namespace {

// A stand-in for the privileged service on its socket: each connection gets
// one answer, by request: "status" its version, "session" the given socket
// and token.
class FakeTunService {
 public:
  // The socket is bound and listening before the constructor returns, so a client may connect as
  // soon as the object exists.
  FakeTunService(const fs::path& path, std::string session_socket, std::string token) {
    fs::create_directories(path.parent_path());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf bounds the copy to sun_path and ends it with a null byte.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 4);
    // Built up front and captured by value, because the thread outlives the constructor's
    // parameters.
    const std::string session = Json{{"socket", session_socket}, {"token", token}}.dump() + "\n";
    thread_ = std::thread([this, session] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        // accept fails once the destructor has shut the socket down, and this ends the thread.
        if (client < 0) return;
        std::string line;
        // Requests are one line each. Reading byte by byte stops at the newline or when the client
        // closes.
        char c = 0;
        while (::read(client, &c, 1) == 1 && c != '\n') line.push_back(c);
        const std::string reply =
            line.find("\"session\"") != std::string::npos ? session : "{\"version\":\"test\"}\n";
        (void)!::write(client, reply.data(), reply.size());
        ::close(client);
      }
    });
  }
  ~FakeTunService() {
    ::shutdown(fd_, SHUT_RDWR);
    // The order matters: shutdown wakes the blocked accept, join waits for the thread, and only
    // then is the descriptor closed. Closing it earlier could let the thread use a number that was
    // already given to another file.
    thread_.join();
    ::close(fd_);
  }

 private:
  // Set before the thread starts and not changed afterwards, so both threads can read it without a
  // lock.
  int fd_ = -1;
  std::thread thread_;
};

// Recreates an installed service under a private root, with a real helper process for the session
// and FakeTunService handing out its socket and token. The session starts normally, loses TUN at
// the next poll, and must still be stoppable over the connection that stayed open.
TEST_F(SessionLifecycleTest, TunSessionRunsOnTheServicesSocketAndFailsWhenTunIsLost) {
  // installed_safely() demands files owned by uid 0, and files created here have that owner only
  // when the test runs as root.
  if (::geteuid() != 0) GTEST_SKIP() << "the installed service files must be root-owned";
  const fs::path system = root_ / "system";
  ::setenv("ORVALO_SERVICE_ROOT", system.c_str(), 1);
  // standard() reads the environment at the moment of the call, so this has to come after the
  // setenv above.
  const service::Options options = service::Options::standard();
  // An installed, compatible service: a root-owned copy of our helper.
  fs::create_directories(service::binary(options, options.uid).parent_path());
  // An identical copy gives equal digests, which is what makes status() report the service as
  // compatible.
  fs::copy_file(FAKE_HELPER_PATH, service::binary(options, options.uid));
  // installed_safely() rejects files that group or others can write; 0755 and the unit's 0644 both
  // pass.
  fs::permissions(service::binary(options, options.uid), fs::perms(0755));
  fs::create_directories(service::unit(options, options.uid).parent_path());
  // The content is arbitrary: status() checks the unit's type, owner and mode but does not read
  // it.
  std::ofstream(service::unit(options, options.uid)) << "[Unit]\n";
  fs::permissions(service::unit(options, options.uid), fs::perms(0644));

  // The session helper the service would have started for us.
  ::setenv("FAKE_HELPER_SCRIPT", "{\"status\":\"tun-lost-later\"}", 1);
  const fs::path session_socket = root_ / "tun-session.sock";
  // Spawned after the script variable is set, so that it inherits it. The token must equal the one
  // FakeTunService hands out below.
  auto helper = helper_process::Child::spawn(
      FAKE_HELPER_PATH, {std::to_string(::getuid()), session_socket.string(), "tun-token", "--user"});
  ASSERT_TRUE(helper);
  FakeTunService tun_service(service::socket_path(options, options.uid), session_socket.string(),
                             "tun-token");

  ASSERT_TRUE(prepare());
  ASSERT_TRUE(runtime_->choose("Proxy", "hk-1"));
  auto started = runtime_->start_session(true, true);
  ::unsetenv("ORVALO_SERVICE_ROOT");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->phase, phase::kConnected);
  EXPECT_TRUE(started->tun);
  // The helper spawned above writes to the same log, so its start request can be inspected as in
  // user mode.
  const Json start = requests().front();
  EXPECT_EQ(start["op"], "start");
  EXPECT_EQ(start["tun"], true);
  EXPECT_EQ(start["system_proxy"], false);  // never with TUN
  EXPECT_EQ(start["token"], "tun-token");

  // The status request inside start_session was still answered normally. This is the first one to
  // report that TUN is gone.
  const Snapshot lost = runtime_->poll();
  EXPECT_EQ(lost.phase, phase::kFailed);
  EXPECT_EQ(lost.error, "TUN 未就绪，请断开后重试");
  EXPECT_FALSE(lost.tun);
  EXPECT_EQ(lost.stats["core_running"], true);  // the connection stays open
  EXPECT_TRUE(runtime_->connected());

  // Stopping has to work from the failed phase too, because the helper is still running.
  auto stopped = runtime_->stop();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->phase, phase::kDisconnected);
  // The test started this helper itself, so it also confirms that the stop request made the
  // process exit.
  EXPECT_TRUE(helper->wait_for(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace orvalo
