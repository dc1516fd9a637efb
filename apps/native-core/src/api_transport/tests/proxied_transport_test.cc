// The transport with a worker: requests, policy fetches and health tests
// through the stand-in helper, against a loopback panel that stands for a
// remote one (0.0.0.0 is not a loopback origin).
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "api_transport/cache.h"
#include "api_transport/tests/test_support.h"
#include "api_transport/transport.h"
#include "testing/loopback_server.h"

namespace orvalo::api_transport {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Response;

// 64 characters, the same length as the token in the real-helper test; the tests here never look
// at its content.
const std::string kToken(64, 'c');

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

// Splices the node text into the JSON without escaping, so it must hold no quote or backslash.
// policy_json(2) gives {"enabled":true,"node_input":"fake node","revision":2}; a test that wants a
// changed policy only needs another revision.
std::string policy_json(std::uint64_t revision, const char* node = "fake node") {
  return R"({"enabled":true,"node_input":")" + std::string(node) + R"(","revision":)" +
         std::to_string(revision) + "}";
}

class ProxiedTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = dir_.path() / "helper.log";
    ::setenv("ORVALO_FAKE_HELPER_LOG", log_.c_str(), 1);
    ::unsetenv("ORVALO_FAKE_HELPER_MODE");
    ::setenv("ORVALO_EXTRA_CA_FILE", ca_.certificate_file().c_str(), 1);
    server_ = LoopbackServer::https(ca_, false, {"localhost"}, {"127.0.0.1", "0.0.0.0"});
    server_->route(kPolicyPath, Response::text(policy_json(1)));
    server_->route("/health", Response::text(R"({"status":"ok"})"));
    transport_ = std::make_unique<ApiTransport>(ORVALO_FAKE_API_HELPER, dir_.path() / "t",
                                                TransportOptions{{}, test::pass_through()});
  }
  void TearDown() override {
    // The transport goes first, while the panel still runs and the environment it was set up with
    // still stands.
    transport_.reset();
    ::unsetenv("ORVALO_FAKE_HELPER_LOG");
    ::unsetenv("ORVALO_FAKE_HELPER_MODE");
    ::unsetenv("ORVALO_EXTRA_CA_FILE");
  }

  std::string panel() const { return "https://0.0.0.0:" + std::to_string(server_->port()); }
  std::string connect_line() const {
    return "connect 0.0.0.0:" + std::to_string(server_->port()) + " ok";
  }

  // Takes one policy round through its three steps: prepare, execute, apply. The result of
  // execute() stays inside the prepared object, and the transport's state follows it only in
  // apply_configure().
  std::expected<Status, std::string> configure(bool force = true) {
    if (force) transport_->force_refresh();
    auto step = force ? transport_->prepare_configure(panel(), kToken)
                      : transport_->prepare_for_fetch(panel(), kToken);
    if (!step) return std::unexpected(step.error());
    // The prepare step may already hold a final Status; then there is nothing to execute or apply.
    if (auto* status = std::get_if<Status>(&*step)) return *status;
    const auto& prepared = std::get<PreparedConfigure>(*step);
    prepared.execute();
    return transport_->apply_configure(prepared);
  }

  // An error from preparing and one from sending come back in the same form, so a test tells them
  // apart by the code alone.
  std::expected<HttpResponse, std::string> fetch(std::string_view path) {
    auto request = transport_->prepare_request(path);
    if (!request) return std::unexpected(request.error());
    return request->send("GET", {}, std::nullopt);
  }

  // The prepared test is a local, so it is gone when this returns and the next call can prepare
  // another one.
  std::expected<std::uint64_t, std::string> health() {
    auto test = transport_->prepare_test();
    if (!test) return std::unexpected(test.error());
    return (*test)->execute();
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : server_->requests()) out.push_back(request.path);
    return out;
  }

  test::TempDir dir_;
  std::filesystem::path log_;
  testing::TestCa ca_ = testing::TestCa::create();
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<ApiTransport> transport_;
};

// Follows the log through one worker's life. The first fetch() starts it and adds one connect
// line; the second configure() adds another connect line but no start line.
TEST_F(ProxiedTransport, WithSwitchAndPolicyOnRequestsGoThroughTheWorker) {
  ASSERT_TRUE(transport_->set_enabled(true));
  ASSERT_TRUE(configure());  // no policy yet: this first fetch goes directly
  EXPECT_EQ(count_prefix(read_lines(log_), "start "), 0u);
  server_->route("/user/info", Response::text("info"));
  auto answer = fetch("/user/info");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "info");
  EXPECT_EQ(count_prefix(read_lines(log_), connect_line()), 1u);
  EXPECT_TRUE(transport_->status().active);

  // Later policy fetches use the worker too.
  ASSERT_TRUE(configure());
  EXPECT_EQ(count_prefix(read_lines(log_), connect_line()), 2u);
  EXPECT_EQ(count_prefix(read_lines(log_), "start "), 1u) << "one worker for everything";
}

TEST_F(ProxiedTransport, AnIdenticalPolicyKeepsTheWorkerAndAChangedOneEndsIt) {
  ASSERT_TRUE(transport_->set_enabled(true));
  ASSERT_TRUE(configure());
  // This test gives /x no route. The assertion needs only an HTTP answer, whatever its status; the
  // point of the call is to get a worker running.
  ASSERT_TRUE(fetch("/x"));
  const auto first = transport_->worker_session();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(configure());
  EXPECT_EQ(transport_->worker_session(), first);
  EXPECT_TRUE(transport_->status().active);

  // Only the revision differs, 2 instead of 1, while the node text stays the same. That alone has
  // to end the worker.
  server_->route(kPolicyPath, Response::text(policy_json(2)));
  auto changed = configure();
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->active);
  EXPECT_EQ(transport_->worker_session(), nullptr);
  EXPECT_TRUE(first->stopped());
  EXPECT_EQ(count_prefix(read_lines(log_), "closed"), 1u);
}

TEST_F(ProxiedTransport, TurningTheSwitchOffStopsTheWorker) {
  ASSERT_TRUE(transport_->set_enabled(true));
  ASSERT_TRUE(configure());
  ASSERT_TRUE(fetch("/x"));
  auto off = transport_->set_enabled(false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->active);
  EXPECT_EQ(transport_->worker_session(), nullptr);
  EXPECT_EQ(count_prefix(read_lines(log_), "closed"), 1u);
  // With the switch off the request must still succeed, and the start count staying at 1 shows
  // that no second worker was needed for it.
  ASSERT_TRUE(fetch("/x"));
  EXPECT_EQ(count_prefix(read_lines(log_), "start "), 1u) << "direct again";
}

// The failing mode is set before anything has started a worker: the first configure() goes
// directly and no request follows it. A fetch() in between would leave a running worker that the
// mode comes too late for. Revision 3 in the status then proves that the policy really arrived
// without one.
TEST_F(ProxiedTransport, AWorkerThatCannotStartFallsBackToADirectPolicyFetch) {
  ASSERT_TRUE(transport_->set_enabled(true));
  ASSERT_TRUE(configure());
  ::setenv("ORVALO_FAKE_HELPER_MODE", "exit", 1);
  server_->route(kPolicyPath, Response::text(policy_json(3)));
  auto status = configure();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->revision, 3u);
  // Requests, though, are never sent directly while the policy wants the
  // proxy; status() replaces the failed session by a fresh one later.
  EXPECT_EQ(fetch("/x").error(), code::kStartFailed);
  EXPECT_FALSE(transport_->status().active);
  EXPECT_EQ(transport_->worker_session(), nullptr);
}

// The switch stays off here, so there is no running worker to borrow and the tests depend only on
// the policy loaded by configure().
TEST_F(ProxiedTransport, HealthAnswers) {
  ASSERT_TRUE(configure());
  struct Case {
    Response answer;
    const char* code;  // nullptr: a latency
  };
  // The status must be exactly "ok" in lower case, extra fields are ignored, and the HTTP status
  // counts too. The padded body is valid JSON of 5024 bytes with the right status, so only its
  // size can make it fail.
  const Case cases[] = {
      {Response::text(R"({"status":"ok"})"), nullptr},
      {Response::text(R"({"status":"ok","version":"1"})"), nullptr},
      {Response::text(R"({"status":"OK"})"), code::kTestFailed},
      {Response::text(R"({"status":"ok"})", 503), code::kTestFailed},
      {Response::text(R"({"state":"ok"})"), code::kTestFailed},
      {Response::text("ok"), code::kTestFailed},
      {Response::text(R"({"status":"ok","pad":")" + std::string(5000, 'p') + "\"}"),
       code::kTestFailed},
      {[] {
         Response partial = Response::text(R"({"status":"ok"})");
         // The body is 15 bytes of complete JSON against 100 announced. Parsing alone would accept
         // it, so the missing rest has to be noticed.
         partial.announced_length = 100;  // the body breaks off
         return partial;
       }(),
       code::kTestFailed},
  };
  for (const Case& c : cases) {
    server_->route("/health", c.answer);
    auto latency = health();
    if (c.code == nullptr) {
      // gtest evaluates the message only when the expectation fails, so error() is not read while
      // latency holds a value.
      EXPECT_TRUE(latency) << c.answer.body << ": " << latency.error();
    } else {
      // Cutting the body to 40 characters keeps the padded case out of the failure output.
      ASSERT_FALSE(latency) << c.answer.body.substr(0, 40);
      EXPECT_EQ(latency.error(), c.code) << c.answer.body.substr(0, 40);
    }
  }
  const auto requests = server_->requests();
  EXPECT_EQ(requests.back().path, "/health");
  EXPECT_EQ(requests.back().header("Cache-Control"), "no-cache, no-store");
  // Each test ran on its own worker, ended with the test.
  EXPECT_EQ(count_prefix(read_lines(log_), "start "), std::size(cases));
  EXPECT_TRUE(std::ranges::all_of(paths(), [](const std::string& p) {
    return p == "/health" || p == kPolicyPath;
  }));
}

TEST_F(ProxiedTransport, ASlowHealthAnswerTimesOut) {
  ASSERT_TRUE(configure());
  Response slow = Response::text(R"({"status":"ok"})");
  // Longer than the test's own time limit, so the limit has to fire before the answer comes.
  slow.header_delay = 9s;
  server_->route("/health", slow);
  auto latency = health();
  ASSERT_FALSE(latency);
  EXPECT_EQ(latency.error(), code::kTestTimeout);
}

// The order matters: the shutdown has to land while the panel is holding back its answer, or there
// would be nothing left to cancel. The 3 s delay gives it that window.
TEST_F(ProxiedTransport, ShutdownDuringATestCancelsIt) {
  ASSERT_TRUE(configure());
  Response slow = Response::text(R"({"status":"ok"})");
  slow.header_delay = 3s;
  server_->route("/health", slow);
  auto test = transport_->prepare_test();
  ASSERT_TRUE(test);
  // Written by the runner thread and read only after join(), so it needs no lock.
  std::expected<std::uint64_t, std::string> outcome;
  std::thread runner([&] { outcome = (*test)->execute(); });
  // Polls for up to 250 times 20 ms, about 5 s. The policy fetch was request one, so a count of 2
  // means that the health request is at the panel.
  for (int i = 0; i < 250 && server_->request_count() < 2; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(server_->request_count(), 2u) << "the health request arrived";
  transport_->shutdown();
  runner.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), code::kTestCancelled);
  // The finished test still occupies the transport until it is released; only then can another be
  // prepared.
  test->reset();
  EXPECT_TRUE(transport_->prepare_test()) << "no longer busy";
}

// Unlike the tests in HealthAnswers, this one finds a worker already started by fetch(). The start
// count stays at 1, and the worker must outlive the test, which the active status shows.
TEST_F(ProxiedTransport, TheTestUsesTheTransportsOwnWorkerWhenThereIsOne) {
  ASSERT_TRUE(transport_->set_enabled(true));
  ASSERT_TRUE(configure());
  ASSERT_TRUE(fetch("/x"));
  auto latency = health();
  ASSERT_TRUE(latency) << latency.error();
  EXPECT_EQ(count_prefix(read_lines(log_), "start "), 1u);
  EXPECT_TRUE(transport_->status().active);
}

}  // namespace
}  // namespace orvalo::api_transport
