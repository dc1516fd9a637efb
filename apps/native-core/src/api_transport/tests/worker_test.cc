/*
 * Checks how a `WorkerSession` launches its helper, hands it one start line and gives callers a
 * client that goes through the helper's proxy. The helper here is a fake, steered by environment
 * variables, that writes what it sees to a log; the tests judge its side from that log. Nothing
 * starts before the first `client()` call. After a failed start or a stop, later calls return an
 * error and do not launch again.
 */
#include "api_transport/worker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "api_transport/codes.h"
#include "api_transport/request.h"
#include "api_transport/tests/test_support.h"
#include "testing/loopback_server.h"

namespace orvalo::api_transport {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Response;

// A missing file gives an empty list, so polling may begin before the helper has created its log.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t count_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.starts_with(prefix);
  return n;
}

// Waits (bounded) until the helper's log holds a line with `prefix`.
bool wait_for_line(const std::filesystem::path& log, std::string_view prefix) {
  // 200 tries with 20 ms between them give up after about four seconds. The log is read afresh on
  // each try because another process is adding to it.
  for (int i = 0; i < 200; ++i) {
    if (count_prefix(read_lines(log), prefix) > 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(WorkerStartLine, KeysInTheirOrderAndOneLineFeed) {
  const std::string line = worker_start_line("proxies: []\n", "0123abcd");
  ASSERT_TRUE(line.ends_with("}\n"));
  // The only raw line feed is the last character. One inside the configuration would end the line
  // early for a helper that reads up to the line feed.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "the configuration's line feed is escaped";
  auto request = base::parse_json(line);
  ASSERT_TRUE(request);
  std::vector<std::string> keys;
  for (const auto& item : request->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "group", "mode", "node", "op", "settings",
                                            "system_proxy", "token", "tun"}));
  EXPECT_EQ((*request)["config"], "proxies: []\n");
  EXPECT_EQ((*request)["group"], "Internal");
  EXPECT_EQ((*request)["mode"], "global");
  EXPECT_EQ((*request)["node"], "Internal API");
  EXPECT_EQ((*request)["op"], "start");
  EXPECT_EQ((*request)["settings"]["log_level"], "warning");
  EXPECT_EQ((*request)["settings"]["allow_lan"], false);
  EXPECT_EQ((*request)["system_proxy"], false);
  EXPECT_EQ((*request)["token"], "0123abcd");
  EXPECT_EQ((*request)["tun"], false);
}

class FakeWorker : public ::testing::Test {
 protected:
  // The helper takes its log path and mode from the environment, so these are set before a session
  // can launch it. Clearing the mode gives each test the well-behaved helper unless it asks for
  // another.
  void SetUp() override {
    log_ = dir_.path() / "helper.log";
    ::setenv("ORVALO_FAKE_HELPER_LOG", log_.c_str(), 1);
    ::unsetenv("ORVALO_FAKE_HELPER_MODE");
    ::setenv("ORVALO_EXTRA_CA_FILE", ca_.certificate_file().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ORVALO_FAKE_HELPER_LOG");
    ::unsetenv("ORVALO_FAKE_HELPER_MODE");
    ::unsetenv("ORVALO_EXTRA_CA_FILE");
  }
  std::shared_ptr<WorkerSession> session() {
    return std::make_shared<WorkerSession>(WorkerLaunch{ORVALO_FAKE_API_HELPER, "node: fake\n"});
  }

  test::TempDir dir_;
  std::filesystem::path log_;
  testing::TestCa ca_ = testing::TestCa::create();
};

TEST_F(FakeWorker, TheFirstClientLaunchesOnceAndEveryCallerSharesIt) {
  auto worker = session();
  EXPECT_EQ(worker->liveness(), WorkerSession::Liveness::not_launched);
  std::vector<std::expected<WorkerClient, std::string>> clients(3);
  std::vector<std::thread> threads;
  // The calls race for the first launch. The checks below then want one shared client object and a
  // single "start " line in the log.
  for (auto& client : clients) threads.emplace_back([&] { client = worker->client(); });
  for (auto& thread : threads) thread.join();
  for (const auto& client : clients) {
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->port, clients.front()->port);
    EXPECT_EQ(client->client, clients.front()->client);
  }
  EXPECT_EQ(worker->liveness(), WorkerSession::Liveness::running);
  const auto lines = read_lines(log_);
  ASSERT_EQ(count_prefix(lines, "start "), 1u);
  // Skips the six characters of "start ", which leaves the JSON line the helper received.
  auto request = base::parse_json(lines.front().substr(6));
  ASSERT_TRUE(request);
  const std::string token = (*request)["token"];
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ((*request)["config"], "node: fake\n");
  const auto& proxy = clients.front()->client->options().proxy;
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->host, "127.0.0.1");
  EXPECT_EQ(proxy->user, kWorkerProxyUser);
  // The proxy password is the token from the start line, so the helper can recognise its own
  // session's client.
  EXPECT_EQ(proxy->password, token);
}

TEST_F(FakeWorker, StopClosesTheControlConnectionAndEndsTheSession) {
  auto worker = session();
  ASSERT_TRUE(worker->client());
  worker->stop();
  // The helper logs this in its own time after the connection ends, so the test has to wait. The
  // next check does not wait, and so needs its line to be logged no later than this one.
  ASSERT_TRUE(wait_for_line(log_, "closed"));
  EXPECT_EQ(count_prefix(read_lines(log_), "trailing 0"), 1u) << "nothing after the start line";
  EXPECT_EQ(worker->client().error(), code::kConfigUnavailable);
  EXPECT_EQ(worker->liveness(), WorkerSession::Liveness::ended);
}

TEST_F(FakeWorker, DroppingTheSessionEndsTheWorker) {
  auto worker = session();
  ASSERT_TRUE(worker->client());
  worker.reset();
  EXPECT_TRUE(wait_for_line(log_, "closed"));
}

TEST_F(FakeWorker, AStoppedUnlaunchedSessionNeverStarts) {
  auto worker = session();
  worker->stop();
  EXPECT_EQ(worker->client().error(), code::kConfigUnavailable);
  // A helper that runs leaves a log, so a missing file shows that none was launched.
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(FakeWorker, HelpersThatMisbehaveFailToStartOnce) {
  for (const char* mode : {"exit", "port0", "port70000", "garbage", "nolisten"}) {
    ::setenv("ORVALO_FAKE_HELPER_MODE", mode, 1);
    // A fresh log for each mode, so that earlier launches are not counted below.
    std::filesystem::remove(log_);
    auto worker = session();
    auto first = worker->client();
    ASSERT_FALSE(first) << mode;
    EXPECT_EQ(first.error(), code::kStartFailed) << mode;
    EXPECT_EQ(worker->liveness(), WorkerSession::Liveness::failed);
    auto second = worker->client();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), code::kStartFailed);
    // At most one, not exactly one, because a misbehaving helper may end before it logs its start
    // line.
    EXPECT_LE(count_prefix(read_lines(log_), "start "), 1u) << mode << ": launched again";
  }
}

TEST_F(FakeWorker, AMissingHelperFailsToStart) {
  // Creating the session does not fail on the bad path; the error comes from the first `client()`
  // call.
  WorkerSession worker(WorkerLaunch{dir_.path() / "no-such-helper", "x"});
  EXPECT_EQ(worker.client().error(), code::kStartFailed);
}

TEST_F(FakeWorker, RequestsTravelThroughTheWorkersProxy) {
  auto server = LoopbackServer::https(ca_, false, {"localhost"}, {"127.0.0.1", "0.0.0.0"});
  server->route("/echo", Response::text("through"));
  auto worker = session();
  const auto target = url::Url::parse("https://0.0.0.0:" + std::to_string(server->port()) + "/echo");
  // The worker has not been launched yet; sending the request is what starts it.
  PreparedRequest request(*target, worker);
  auto answer = request.send("POST", {{"X-Custom", "1"}}, std::string("body"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "through");
  EXPECT_EQ(server->requests().back().body, "body");
  // The answer alone would look the same on a direct route. The helper's "connect" line proves
  // that the request went through its proxy, and did so once.
  EXPECT_EQ(count_prefix(read_lines(log_), "connect 0.0.0.0:" + std::to_string(server->port()) +
                                               " ok"),
            1u);
  // A stopped worker makes the route unavailable.
  worker->stop();
  EXPECT_EQ(request.send("GET", {}, std::nullopt).error(), code::kConfigUnavailable);
}

}  // namespace
}  // namespace orvalo::api_transport
