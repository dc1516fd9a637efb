#include "shell/api_commands/api_transport_command.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api_transport/tests/test_support.h"
#include "testing/loopback_server.h"

namespace orvalo::shell {
namespace {

using namespace std::chrono_literals;
using api_transport::ApiTransport;
using api_transport::TransportOptions;
using testing::LoopbackServer;
using testing::Response;
namespace code = api_transport::code;

const std::string kToken(64, 'e');

class ApiCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVALO_EXTRA_CA_FILE", ca_.certificate_file().c_str(), 1);
    ::setenv("ORVALO_FAKE_HELPER_LOG", (dir_.path() / "helper.log").c_str(), 1);
    ::unsetenv("ORVALO_FAKE_HELPER_MODE");
    server_ = LoopbackServer::https(ca_, false, {"localhost"}, {"127.0.0.1", "0.0.0.0"});
    transport_ = std::make_shared<Guarded<ApiTransport>>(
        ORVALO_FAKE_API_HELPER, dir_.path() / "api-transport",
        TransportOptions{{}, api_transport::test::pass_through()});
  }
  void TearDown() override {
    transport_.reset();
    ::unsetenv("ORVALO_EXTRA_CA_FILE");
    ::unsetenv("ORVALO_FAKE_HELPER_LOG");
  }

  CommandResult run(const std::string& op, const nlohmann::ordered_json& args = nullptr) {
    return run_api_operation(*transport_, op, args);
  }
  nlohmann::ordered_json deployment(std::string origin = {}) const {
    return {{"origin", origin.empty() ? server_->origin() : origin}, {"map_token", kToken}};
  }
  nlohmann::ordered_json fetch_args(nlohmann::ordered_json extra) const {
    nlohmann::ordered_json args = deployment();
    for (auto& [key, value] : extra.items()) args[key] = value;
    return args;
  }

  // The command as the page reaches it, on real pools.
  std::future<CommandResult> command(const std::string& op, const nlohmann::ordered_json& args) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    api_transport_command(ApiContext{transport_, &blocking_}, {{"op", op}, {"args", args}},
                          [promise](CommandResult result) { promise->set_value(std::move(result)); });
    return future;
  }

  testing::TestCa ca_ = testing::TestCa::create();
  api_transport::test::TempDir dir_;
  std::unique_ptr<LoopbackServer> server_;
  std::shared_ptr<Guarded<ApiTransport>> transport_;
  ThreadPool blocking_{ThreadPool::growable(8)};
};

TEST_F(ApiCommand, ArgumentsOfTheWrongShapeAreInvalidRequests) {
  struct Case {
    const char* op;
    nlohmann::ordered_json args;
    const char* code;
  };
  const nlohmann::ordered_json bound = deployment();
  const Case cases[] = {
      {"enable", {{"enabled", "true"}}, code::kRequestInvalid},
      {"enable", nullptr, code::kRequestInvalid},
      {"configure", {{"origin", server_->origin()}}, code::kRequestInvalid},
      {"configure", {{"origin", 5}, {"map_token", kToken}}, code::kRequestInvalid},
      {"fetch", fetch_args({{"path", "/x"}}), code::kRequestInvalid},
      {"fetch", fetch_args({{"path", "/x"}, {"headers", {{"X-A", 1}}}}), code::kRequestInvalid},
      {"fetch", fetch_args({{"path", "/x"}, {"headers", nlohmann::ordered_json::array()}}),
       code::kRequestInvalid},
      {"fetch", fetch_args({{"headers", nlohmann::ordered_json::object()}, {"body", {256}}}),
       code::kRequestInvalid},
      {"fetch", fetch_args({{"headers", nlohmann::ordered_json::object()}, {"body", {-1}}}),
       code::kRequestInvalid},
      {"fetch", fetch_args({{"headers", nlohmann::ordered_json::object()}, {"body", {1.5}}}),
       code::kRequestInvalid},
      {"fetch", fetch_args({{"headers", nlohmann::ordered_json::object()}, {"body", "abc"}}),
       code::kRequestInvalid},
      {"fetch", {{"headers", nlohmann::ordered_json::object()}}, code::kRequestInvalid},
      {"test", {{"origin", server_->origin()}}, code::kRequestInvalid},
      {"ping", bound, code::kRequestInvalid},
      {"", nullptr, code::kRequestInvalid},
      // Nothing is bound yet, so no origin can match.
      {"fetch", fetch_args({{"path", "/x"}, {"headers", nlohmann::ordered_json::object()}}),
       code::kConfigUnavailable},
      {"test", bound, code::kConfigUnavailable},
  };
  for (const Case& c : cases) {
    auto result = run(c.op, c.args);
    ASSERT_FALSE(result) << c.op << " " << c.args.dump();
    EXPECT_EQ(result.error(), c.code) << c.op << " " << c.args.dump();
  }
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST_F(ApiCommand, StatusNeedsNoArguments) {
  auto status = run("status");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, nlohmann::ordered_json::parse(R"({"revision":null,"cached":false,"enabled":false,
      "configured":false,"active":false,"available":false,"bypassed":false})"));
  auto enabled = run("enable", {{"enabled", true}});
  ASSERT_TRUE(enabled);
  EXPECT_EQ((*enabled)["enabled"], true);
}

TEST_F(ApiCommand, FetchAfterConfigureReachesTheBoundPanelOnly) {
  server_->route("/user/info", [](const testing::Request& request) {
    Response response = Response::text(request.method + " " + request.body);
    response.headers = {{"X-Seen", request.header("X-Custom").value_or("none")}};
    return response;
  });
  auto configured = run("configure", deployment());
  ASSERT_TRUE(configured) << configured.error();
  EXPECT_EQ((*configured)["bypassed"], true);

  auto answer = run("fetch", fetch_args({{"path", "/user/info"},
                                         {"method", "PUT"},
                                         {"headers", {{"X-Custom", "1"}, {"Host", "evil"}}},
                                         {"body", {104, 105}}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], 200);
  EXPECT_EQ((*answer)["headers"]["x-seen"], "1");
  const std::string text = "PUT hi";
  nlohmann::ordered_json bytes = nlohmann::ordered_json::array();
  for (unsigned char c : text) bytes.push_back(c);
  EXPECT_EQ((*answer)["body"], bytes);

  auto get = run("fetch", fetch_args({{"path", "/user/info"}, {"method", 5},
                                      {"headers", nlohmann::ordered_json::object()}, {"body", nullptr}}));
  ASSERT_TRUE(get);
  EXPECT_EQ(server_->requests().back().method, "GET");

  auto no_path = run("fetch", fetch_args({{"headers", nlohmann::ordered_json::object()}}));
  EXPECT_EQ(no_path.error(), code::kOriginInvalid);
  auto lower = run("fetch", fetch_args({{"path", "/user/info"}, {"method", "get"},
                                        {"headers", nlohmann::ordered_json::object()}}));
  EXPECT_EQ(lower.error(), code::kRequestInvalid);
  nlohmann::ordered_json elsewhere = deployment("https://localhost:1");
  elsewhere["path"] = "/user/info";
  elsewhere["headers"] = nlohmann::ordered_json::object();
  EXPECT_EQ(run("fetch", elsewhere).error(), code::kConfigUnavailable);
  EXPECT_EQ(run("test", deployment()).error(), code::kLocalOrigin);
}

TEST_F(ApiCommand, APoisonedTransportAnswersTransportFailed) {
  transport_->poison();
  for (const char* op : {"status", "enable", "configure", "fetch", "test", "ping"}) {
    auto result = run(op, fetch_args({{"enabled", true}, {"headers", nlohmann::ordered_json::object()}}));
    ASSERT_FALSE(result) << op;
    EXPECT_EQ(result.error(), code::kTransportFailed) << op;
  }
  stop_api_proxy(*transport_);  // does nothing, and does not block
}

TEST_F(ApiCommand, ASlowPanelDoesNotHoldUpStatus) {
  // The panel holds its answer until the test has its status.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server_->route("/slow", [released](const testing::Request&) {
    released.wait_for(20s);
    return Response::text("late");
  });
  ASSERT_TRUE(run("configure", deployment()));
  auto fetch = command("fetch", fetch_args({{"path", "/slow"}, {"headers", nlohmann::ordered_json::object()}}));
  for (int i = 0; i < 500 && server_->request_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server_->request_count(), 1u);
  auto status = command("status", nullptr);
  const bool answered = status.wait_for(15s) == std::future_status::ready;
  EXPECT_NE(fetch.wait_for(0s), std::future_status::ready);
  release.set_value();
  ASSERT_TRUE(answered) << "status waited for the panel";
  EXPECT_TRUE(status.get());
  auto answer = fetch.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], 200);
}

TEST_F(ApiCommand, StoppingTheProxyDuringATestCancelsIt) {
  const std::string panel = "https://0.0.0.0:" + std::to_string(server_->port());
  server_->route("/_proxy/app-transport",
                 Response::text(R"({"enabled":true,"node_input":"fake","revision":1})"));
  Response slow = Response::text(R"({"status":"ok"})");
  slow.header_delay = 3s;
  server_->route("/health", slow);
  nlohmann::ordered_json forced = deployment(panel);
  forced["force"] = true;
  auto configured = command("configure", forced).get();
  ASSERT_TRUE(configured) << configured.error();
  EXPECT_EQ((*configured)["configured"], true);

  auto test = command("test", deployment(panel));
  for (int i = 0; i < 250 && server_->request_count() < 2; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(server_->request_count(), 2u) << "the health request arrived";
  auto busy = command("test", deployment(panel)).get();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), code::kTestBusy);
  stop_api_proxy(*transport_);
  auto result = test.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), code::kTestCancelled);
}

TEST_F(ApiCommand, AQuickHealthTestAnswersItsLatency) {
  const std::string panel = "https://0.0.0.0:" + std::to_string(server_->port());
  server_->route("/_proxy/app-transport",
                 Response::text(R"({"enabled":true,"node_input":"fake","revision":1})"));
  server_->route("/health", Response::text(R"({"status":"ok"})"));
  nlohmann::ordered_json forced = deployment(panel);
  forced["force"] = true;
  ASSERT_TRUE(command("configure", forced).get());
  auto result = command("test", deployment(panel)).get();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->contains("latency"));
  EXPECT_TRUE((*result)["latency"].is_number_unsigned());
  EXPECT_EQ(result->size(), 1u);
}

}  // namespace
}  // namespace orvalo::shell
