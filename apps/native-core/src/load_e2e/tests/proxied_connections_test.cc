// A thousand proxied connections at once through one session, for a minute:
// `app --browser` connected through a SOCKS5 node (microsocks), a loopback
// echo server as the target. All thousand tunnels are opened and held open
// together first; then each carries a few checked round trips, closes and is
// replaced by a new one, for 60 s. Every transfer must arrive intact and no
// connection may fail. The descriptor limit is raised for the test process
// (and so for the app, the helper and microsocks, which inherit it).
#include "load_e2e/tests/load_support.h"
#include "load_e2e/tests/traffic_load.h"

namespace orvalo::load {
namespace {

constexpr int kTunnels = 1000;
// Each tunnel takes a descriptor in this process, two in the echo server's
// (this process too), two in the helper and two in microsocks.
constexpr rlim_t kWantedDescriptors = 16384;
constexpr rlim_t kNeededDescriptors = 3 * kTunnels + 512;

class ProxiedConnections : public SessionFixture {
 protected:
  void SetUp() override {
    // Before anything is started, so every child inherits the limit.
    descriptor_limit_ = raise_descriptor_limit(kWantedDescriptors);
    if (descriptor_limit_ < kNeededDescriptors) {
      GTEST_SKIP() << "the descriptor limit is " << descriptor_limit_ << ", " << kNeededDescriptors
                   << " are needed";
    }
    SessionFixture::SetUp();
  }

  // The session's helper (the app's child in user mode), or 0.
  pid_t session_helper() const {
    const auto helpers = children_with(app_->pid(), "--user");
    return helpers.empty() ? 0 : helpers.front();
  }

  rlim_t descriptor_limit_ = 0;
};

TEST_F(ProxiedConnections, AThousandTunnelsAtOnceForAMinute) {
  EchoTarget echo;
  start_app();
  prepare_session();
  const auto port = connect_session();
  ASSERT_TRUE(port);

  TunnelLoad::Options options;
  options.proxy_port = *port;
  options.target_port = echo.port();
  options.slots = kTunnels;
  TunnelLoad load(options);
  json listed;
  std::optional<Figures> helper_held;
  const auto outcome = load.run([&] {
    listed = app_->core("connections", nullptr, 60s);
    if (const pid_t helper = session_helper()) helper_held = figures_of(helper);
  });

  std::string errors;
  for (const auto& [kind, count] : outcome.errors) errors += " " + kind + " x" + std::to_string(count);
  const std::uint64_t listed_total =
      listed.contains("ok") && listed["ok"]["total"].is_number() ? listed["ok"]["total"].get<std::uint64_t>() : 0;
  report("connections: descriptor limit " + std::to_string(descriptor_limit_) + "; " +
         std::to_string(outcome.held_at_once) + " tunnels open at once, " + std::to_string(listed_total) +
         " listed by the session" + (helper_held ? ", helper then: " + describe(*helper_held) : std::string()));
  report("connections: " + std::to_string(outcome.transfers) + " tunnels of " + std::to_string(options.rounds) +
         " x " + std::to_string(options.chunk) + " B checked in " + std::to_string(outcome.seconds) + " s = " +
         std::to_string(static_cast<double>(outcome.transfers) / outcome.seconds) + " connections/s, " +
         std::to_string(static_cast<double>(outcome.bytes) / outcome.seconds / 1048576.0) +
         " MiB/s echoed; errors:" + (errors.empty() ? " none" : errors));

  EXPECT_EQ(outcome.held_at_once, kTunnels);
  EXPECT_GE(listed_total, static_cast<std::uint64_t>(kTunnels)) << listed.dump().substr(0, 2000);
  EXPECT_TRUE(outcome.errors.empty()) << errors;
  EXPECT_GT(outcome.transfers, static_cast<std::uint64_t>(kTunnels));

  // The session still answers and stops in order.
  const json status = app_->core("status");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["phase"], "connected");
  const json stopped = app_->core("stop");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
  const auto exit_status = app_->finish(30s);
  ASSERT_TRUE(exit_status) << "the application did not quit";
  EXPECT_TRUE(WIFEXITED(*exit_status) && WEXITSTATUS(*exit_status) == 0);
}

}  // namespace
}  // namespace orvalo::load
