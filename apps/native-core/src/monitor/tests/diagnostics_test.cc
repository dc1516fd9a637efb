#include "monitor/diagnostics.h"

#include <gtest/gtest.h>

#include "monitor/tests/connect_proxy.h"
#include "testing/loopback_server.h"
#include "testing/test_ca.h"

namespace orvalo::monitor {
namespace {

using testing::LoopbackServer;
using testing::Response;
using testing::TestCa;

class DiagnosticsTest : public ::testing::Test {
 protected:
  DiagnosticsTest() : ca_(TestCa::create()), server_(LoopbackServer::https(ca_)) {
    server_->route("/generate_204", Response::text("", 204));
    server_->route("/moved", Response::redirect("/landing"));
    server_->route("/landing", Response::text("welcome"));
    server_->route("/blocked", Response::text("no", 403));
    endpoints_.extra_ca_file = ca_.certificate_file().string();
    endpoints_.targets = {{
        {"google", server_->url("/generate_204")},
        {"github", server_->url("/moved")},
        {"youtube", server_->url("/blocked")},
        {"openai", server_->url("/generate_204")},
    }};
    endpoints_.geolocation = server_->url("/geo");
    endpoints_.trace = server_->url("/cdn-cgi/trace");
  }

  TestCa ca_;
  std::unique_ptr<LoopbackServer> server_;
  test::ConnectProxy proxy_;
  DiagnosticEndpoints endpoints_;
};

TEST_F(DiagnosticsTest, NoPortMeansConnectFirstWithoutTraffic) {
  EXPECT_EQ(diagnose(0, endpoints_), std::unexpected(message::kConnectFirst));
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST_F(DiagnosticsTest, ReportsEachServiceAndTheGeolocatedExit) {
  const std::string org(200, 'o');
  server_->route("/geo", Response::text(Json{{"success", true},
                                             {"ip", "203.0.113.9"},
                                             {"country_code", "NL"},
                                             {"connection", {{"org", org}}}}
                                            .dump()));
  auto result = diagnose(proxy_.port(), endpoints_);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["ip"], "203.0.113.9");
  EXPECT_EQ((*result)["country"], "NL");
  EXPECT_EQ((*result)["organization"], std::string(160, 'o'));
  EXPECT_EQ((*result)["quality"], nullptr);
  EXPECT_EQ((*result)["network_type"], nullptr);
  const Json& services = (*result)["services"];
  ASSERT_EQ(services.size(), 4u);
  const char* names[] = {"google", "github", "youtube", "openai"};
  const char* statuses[] = {"reachable", "reachable", "restricted", "reachable"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(services[i]["name"], names[i]);
    EXPECT_EQ(services[i]["status"], statuses[i]);
    EXPECT_TRUE(services[i]["latency"].is_number_integer());
  }
  // Everything went through the proxy; the trace endpoint was not needed.
  EXPECT_GE(proxy_.tunnels_opened(), 5);
  for (const auto& request : server_->requests()) EXPECT_NE(request.path, "/cdn-cgi/trace");
}

TEST_F(DiagnosticsTest, FallsBackToTheTraceEndpoint) {
  struct Case {
    const char* name;
    Response geo;
    std::string trace;
    Json ip, country;
  };
  const Case cases[] = {
      {"geolocation unsuccessful", Response::text("{\"success\":false,\"ip\":\"203.0.113.9\"}"),
       "fl=1\nip=2001:db8:0:0::1\nloc=DE\n", "2001:db8::1", "DE"},
      {"geolocation ip not an address", Response::text("{\"success\":true,\"ip\":\"nowhere\"}"),
       "ip=198.51.100.4\nloc=us\n", "198.51.100.4", nullptr},
      {"geolocation failing", Response::text("oops", 500), "ip=198.51.100.4\nloc=U\n",
       "198.51.100.4", nullptr},
      {"trace without ip", Response::text("{}"), "loc=DE\n", nullptr, nullptr},
      {"trace ip not an address", Response::text("{}"), "ip=1.2.3\n", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/geo", c.geo);
    server_->route("/cdn-cgi/trace", Response::text(c.trace));
    auto result = diagnose(proxy_.port(), endpoints_);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["ip"], c.ip);
    EXPECT_EQ((*result)["country"], c.country);
    EXPECT_EQ((*result)["organization"], nullptr);
  }
}

TEST_F(DiagnosticsTest, OversizedGeolocationBodyIsCutAndNotTrusted) {
  std::string huge = "{\"success\":true,\"ip\":\"203.0.113.9\",\"pad\":\"" +
                     std::string(kMaxGeolocationBody, 'x') + "\"}";
  server_->route("/geo", Response::text(huge));
  server_->route("/cdn-cgi/trace", Response::text("ip=198.51.100.4\n"));
  auto result = diagnose(proxy_.port(), endpoints_);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["ip"], "198.51.100.4");
}

TEST_F(DiagnosticsTest, SilentTargetFailsAfterItsTimeLimit) {
  test::SilentListener silent;
  endpoints_.targets[3].url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
  server_->route("/geo", Response::text("{}"));
  const auto started = std::chrono::steady_clock::now();
  auto result = diagnose(proxy_.port(), endpoints_);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["services"][3], Json({{"name", "openai"}, {"latency", nullptr}, {"status", "failed"}}));
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::seconds(20));  // well beyond the 8 s worst case
}

TEST_F(DiagnosticsTest, ProxyThatIsNotThereFailsEveryService) {
  std::uint16_t dead_port = 0;
  {
    test::ConnectProxy gone;
    dead_port = gone.port();
  }
  auto result = diagnose(dead_port, endpoints_);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["ip"], nullptr);
  for (const Json& service : (*result)["services"]) EXPECT_EQ(service["status"], "failed");
}

TEST_F(DiagnosticsTest, UnreadableTrustFileIsANetworkFailure) {
  endpoints_.extra_ca_file = "/nonexistent/ca.pem";
  EXPECT_EQ(diagnose(proxy_.port(), endpoints_), std::unexpected(message::kNetworkFailed));
}

TEST(TraceRecord, ReadsTheFirstIpAndLocLines) {
  EXPECT_EQ(detail::record_from_trace("ip=10.0.0.1\nip=10.0.0.2\nloc=JP\nloc=US\n"),
            Json({{"ip", "10.0.0.1"}, {"country_code", "JP"}}));
  EXPECT_EQ(detail::record_from_trace("ipx=1.1.1.1\nip=1.1.1.1=2\n"), std::nullopt);
  EXPECT_EQ(detail::record_from_trace("ip=1.1.1.1\n\xff"), std::nullopt);
}

TEST(ExitDescription, TakesOnlyStringsAndCutsByCharacters) {
  Json result = Json::object();
  const std::string org = std::string(159, 'a') + "网络公司";
  detail::describe_exit(
      Json{{"ip", "1.1.1.1"}, {"country_code", 5}, {"connection", {{"org", org}}}}, result);
  EXPECT_EQ(result["ip"], "1.1.1.1");
  EXPECT_EQ(result["country"], nullptr);
  EXPECT_EQ(result["organization"], std::string(159, 'a') + "网");
}

}  // namespace
}  // namespace orvalo::monitor
