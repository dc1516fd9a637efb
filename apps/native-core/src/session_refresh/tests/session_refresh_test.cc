#include "session_refresh/session_refresh.h"

#include <gtest/gtest.h>

#include "control/exchange.h"
#include "helper_process/session_start.h"
#include "helper_process/validate.h"
#include "testing/loopback_server.h"
#include "testing/test_ca.h"

namespace orvalo::session_refresh {

namespace {

using testing::LoopbackServer;
using testing::Response;
using testing::TestCa;

const char* kSubscription =
    "proxies:\n"
    "  - {name: hk-1, type: socks5, server: 127.0.0.1, port: 1080}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [hk-1]}\n"
    "rules:\n"
    "  - MATCH,Proxy\n";

class SessionRefreshTest : public ::testing::Test {
 protected:
  SessionRefreshTest() : ca_(TestCa::create()), server_(LoopbackServer::https(ca_)) {
    ::setenv("ORVALO_EXTRA_CA_FILE", ca_.certificate_file().c_str(), 1);
  }
  ~SessionRefreshTest() override { ::unsetenv("ORVALO_EXTRA_CA_FILE"); }

  TestCa ca_;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(SessionRefreshTest, ValidConfigurationComesBackWithItsProfile) {
  server_->route("/sub", Response::text(kSubscription));
  auto refreshed = refresh(server_->url("/sub"), FAKE_HELPER_PATH);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  ASSERT_EQ(refreshed->profile.nodes.size(), 1u);
  EXPECT_EQ(refreshed->profile.nodes[0].name, "hk-1");
  // The cached text rebuilds to the same profile.
  EXPECT_EQ(rebuild_profile(refreshed->config), refreshed->profile);
}

TEST_F(SessionRefreshTest, EachStageReportsItsFailure) {
  server_->route("/missing", Response::text("gone", 404));
  server_->route("/bad-yaml", Response::text("proxies: [\n"));
  server_->route("/no-select-group",
                 Response::text("proxies:\n  - {name: a, type: socks5, server: 127.0.0.1, port: 1}\n"
                                "proxy-groups:\n  - {name: Auto, type: url-test, proxies: [a]}\n"));
  // The fake helper rejects a configuration that mentions "invalid" and
  // times out on one that mentions "slow-rules".
  const auto renamed = [](const std::string& name) {
    std::string text = kSubscription;
    for (std::size_t at; (at = text.find("hk-1")) != std::string::npos;) text.replace(at, 4, name);
    return text;
  };
  server_->route("/rejected", Response::text(renamed("invalid-1")));
  server_->route("/slow", Response::text(renamed("slow-rules-1")));
  struct Case {
    const char* path;
    Stage stage;
    std::string message;
  };
  const Case cases[] = {
      {"/missing", Stage::download, "订阅下载失败（HTTP 404）"},
      // Expansion reads the YAML first, so broken text fails with the download.
      {"/bad-yaml", Stage::download, "订阅不是 Clash YAML"},
      {"/no-select-group", Stage::build, "订阅没有可手动选择的出口组"},
      {"/rejected", Stage::build, helper_process::message::kValidateFailed},
      {"/slow", Stage::build, helper_process::message::kValidateTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto refreshed = refresh(server_->url(c.path), FAKE_HELPER_PATH);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().message, c.message);
    EXPECT_EQ(refreshed.error().stage, c.stage);
  }
}

}  // namespace
}  // namespace orvalo::session_refresh

namespace orvalo::session_refresh {
namespace {

// The real helper, when it is built: it must accept what the generator makes.
TEST_F(SessionRefreshTest, RealHelperAcceptsTheGeneratedConfiguration) {
  const std::filesystem::path helper =
      std::filesystem::path(ORVALO_BIN_DIR) / "resources" / "orvalo-core-helper";
  if (!std::filesystem::exists(helper)) GTEST_SKIP() << "the helper is not built";
  server_->route("/sub", Response::text(kSubscription));
  auto refreshed = refresh(server_->url("/sub"), helper);
  ASSERT_TRUE(refreshed) << refreshed.error().message;

  // And it serves a user session on that configuration.
  auto session = helper_process::open_user_session(helper);
  ASSERT_TRUE(session) << session.error();
  const Json start = {{"op", "start"},      {"tun", false},   {"system_proxy", false},
                      {"token", session->token}, {"config", refreshed->config},
                      {"settings", Json{{"allow_lan", false}}},
                      {"group", "Proxy"},   {"node", "hk-1"}, {"mode", "rule"}};
  auto started = control::exchange(session->connection, start);
  ASSERT_TRUE(started) << started.error().message;
  auto status = control::exchange(session->connection, Json{{"op", "status"}});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE((*status)["stats"]["proxy_port"].is_number_unsigned()) << status->dump();
  EXPECT_TRUE(control::exchange(session->connection, Json{{"op", "stop"}}));
}

}  // namespace
}  // namespace orvalo::session_refresh
