// The desktop proxy after a crash, end to end: the real `app --stdio` with
// the real helper connects with the system proxy on, through the helper's
// stand-in `gsettings` (one file per key), and then the helper, the
// application, or both (in either order) are killed with SIGKILL. Whatever
// died, the desktop must get its earlier values back: from the orphaned
// helper when only the application died, from the running application as
// soon as it notices a dead helper, otherwise from the next start of the
// application; and a record of a live session is never taken from it.
//
// This process is the child subreaper of what it starts, so a helper whose
// application was killed is reparented here and can be reaped and counted.
#include "fault_e2e/tests/app_fixture.h"

namespace orvalo::fault {
namespace {

class SystemProxyCrash : public AppFault {};

TEST_F(SystemProxyCrash, HelperKilledTheRunningAppRestoresWhenItNotices) {
  start_app();
  const std::uint16_t port = connect();
  ASSERT_NE(port, 0);
  expect_applied(port);
  const pid_t helper = user_helper();
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  ASSERT_TRUE(wait_gone(helper)) << "the app did not reap its killed helper";
  expect_applied(port);  // a killed helper restores nothing itself

  // The next poll finds the helper gone and takes the desktop back.
  const json failed = app_->core("status");
  EXPECT_EQ(failed["ok"]["phase"], "failed") << failed.dump();
  expect_restored_within(15s, "after the app noticed");

  // A new session applies the proxy again and stop restores it as usual.
  const json again = app_->core("network", {{"tun", "false"}, {"system_proxy", "true"}}, 60s);
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["phase"], "connected");
  EXPECT_EQ(again["ok"]["system_proxy"], true);
  EXPECT_EQ(key("org.gnome.system.proxy.mode"), "manual");
  EXPECT_EQ(app_->core("stop")["ok"]["phase"], "disconnected");
  expect_restored_within(1s, "after stop");
  EXPECT_EQ(app_->finish(), 0);
}

TEST_F(SystemProxyCrash, HelperKilledThenTheAppTheNextAppStartRestores) {
  start_app();
  const std::uint16_t port = connect();
  ASSERT_NE(port, 0);
  const pid_t helper = user_helper();
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  ASSERT_TRUE(wait_gone(helper));
  // The app is killed before any command makes it look at its session.
  ASSERT_EQ(::kill(app_->pid(), SIGKILL), 0);
  app_.reset();
  expect_applied(port);

  // No command at all: the start alone takes the desktop back.
  start_app();
  expect_restored_within(15s, "after the next start of the app");
  EXPECT_EQ(app_->finish(), 0);
}

TEST_F(SystemProxyCrash, AppKilledTheOrphanedHelperRestoresAndTheNextStartKeepsIt) {
  start_app();
  const std::uint16_t port = connect();
  ASSERT_NE(port, 0);
  const pid_t helper = user_helper();
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(app_->pid(), SIGKILL), 0);
  app_.reset();  // reaps the app
  // The helper's control connection closed with the app: it restores and ends.
  ASSERT_TRUE(reap(helper)) << "the orphaned helper kept running";
  expect_restored_within(1s, "after the app was killed");

  start_app();
  const json status = app_->core("status");
  EXPECT_EQ(status["ok"]["phase"], "disconnected") << status.dump();
  EXPECT_EQ(status["ok"]["system_proxy"], false);
  std::this_thread::sleep_for(500ms);  // room for the start's restore to run
  expect_restored_within(1s, "after the next start of the app");
  EXPECT_EQ(app_->finish(), 0);
}

TEST_F(SystemProxyCrash, AppKilledThenTheHelperTheNextAppStartRestores) {
  start_app();
  const std::uint16_t port = connect();
  ASSERT_NE(port, 0);
  const pid_t helper = user_helper();
  ASSERT_GT(helper, 0);
  // Stopped first, so it cannot notice the app's end before it dies too.
  ASSERT_EQ(::kill(helper, SIGSTOP), 0);
  ASSERT_EQ(::kill(app_->pid(), SIGKILL), 0);
  app_.reset();
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  ASSERT_TRUE(reap(helper));
  expect_applied(port);

  start_app();
  expect_restored_within(15s, "after the next start of the app");
  EXPECT_EQ(app_->finish(), 0);
}

TEST_F(SystemProxyCrash, AStartBesideALiveSessionLeavesItsProxyAlone) {
  start_app();
  const std::uint16_t port = connect();
  ASSERT_NE(port, 0);
  // A second copy of the application with the same desktop and state.
  AppDriver second(kApp, environment(), root_ / "work");
  EXPECT_TRUE(second.core("status").contains("ok"));
  std::this_thread::sleep_for(1s);  // room for its start's restore to run
  EXPECT_EQ(second.finish(), 0);
  expect_applied(port);
  EXPECT_EQ(app_->core("stop")["ok"]["phase"], "disconnected");
  expect_restored_within(1s, "after stop");
  EXPECT_EQ(app_->finish(), 0);
}

}  // namespace
}  // namespace orvalo::fault
