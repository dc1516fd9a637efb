// The system proxy through GNOME's gsettings, with a stand-in `gsettings`
// on PATH that keeps each key in a file: set on start, restored on stop, on
// a closed channel, on a signal and on the next start after a crash.
#include "helper_harness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>

namespace orvalo::helper::testing {
namespace {

// The stand-in gsettings, shared with the application's crash tests.
const std::filesystem::path kFakeGsettings =
    std::filesystem::path(ORVALO_SOURCE_DIR) / "apps" / "core-helper" / "tests" / "fake-gsettings";

// The group name must equal options_.group set in SetUp.
const char* kConfig = R"(
proxy-groups: [{name: Orvalo, type: select, proxies: [DIRECT]}]
rules: ['MATCH,Orvalo']
)";

class SystemProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "keys");
    auto script = dir_ / "bin" / "gsettings";
    std::filesystem::copy_file(kFakeGsettings, script);
    // The helper runs the copy as a program found on PATH, so it needs execute permission.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    options_.system_proxy = true;
    options_.group = "Orvalo";
    options_.env = {{"PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH")},
                    {"FAKE_GSETTINGS_DIR", (dir_ / "keys").string()},
                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-test-bus"},
                    {"XDG_STATE_HOME", (dir_ / "state").string()},
                    {"ORVALO_LATENCY_URL", "http://127.0.0.1:9/"}};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the first line as stored, quotes included, so 'auto' and auto differ. A key with no
  // file reads as an empty string.
  std::string key(const std::string& name) {
    std::ifstream in(dir_ / "keys" / name);
    std::string value;
    std::getline(in, value);
    return value;
  }
  // The record of the earlier values. It exists while a proxy setting is still to be undone, so
  // its absence is part of being restored.
  std::filesystem::path state_file() const { return dir_ / "state" / "orvalo" / "system-proxy.json"; }

  // Can be called repeatedly to show that nothing has changed in between. A failed ASSERT in here
  // returns only from this function, and the calling test goes on.
  void expect_applied(HelperSession& session) {
    auto status = session.control.request({{"op", "status"}});
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ((*status)["system_proxy"], true);
    EXPECT_EQ(key("org.gnome.system.proxy.mode"), "manual");
    EXPECT_EQ(key("org.gnome.system.proxy.http.port"), std::to_string(session.port));
    EXPECT_EQ(key("org.gnome.system.proxy.socks.host"), "127.0.0.1");
    struct stat info {};
    ASSERT_EQ(::stat(state_file().c_str(), &info), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: the record is for its
    // owner alone, as is its directory.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(state_file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }

  // The default suits tests that write no mode beforehand; a test that seeds 'auto' must pass
  // that, quotes included.
  void expect_restored(const std::string& mode = "'none'") {
    EXPECT_EQ(key("org.gnome.system.proxy.mode"), mode);
    EXPECT_EQ(key("org.gnome.system.proxy.http.port"), "0");
    EXPECT_FALSE(std::filesystem::exists(state_file()));
  }

  std::filesystem::path dir_;
  HelperOptions options_;
};

TEST_F(SystemProxyTest, SetOnStartAndRestoredOnEveryWayOut) {
  enum class Exit { kStop, kCloseChannel, kSignal };
  // All three rounds share one directory, so each starts from what the previous one restored, and
  // a leftover record or key would show up.
  for (Exit way : {Exit::kStop, Exit::kCloseChannel, Exit::kSignal}) {
    auto session = start_helper(kConfig, options_);
    ASSERT_NE(session.port, 0) << session.start_answer.dump();
    expect_applied(session);
    switch (way) {
      case Exit::kStop:
        ASSERT_TRUE(session.control.request({{"op", "stop"}}).has_value());
        break;
      case Exit::kCloseChannel:
        session.control.close();
        break;
      case Exit::kSignal:
        session.process.signal(SIGTERM);
        break;
    }
    // The keys may be read only after the process has ended, since the restore happens on its way
    // out.
    EXPECT_TRUE(session.process.wait_exit(std::chrono::seconds(10)).has_value());
    expect_restored();
  }
}

TEST_F(SystemProxyTest, TheNextStartAfterACrashRestoresTheEarlierValues) {
  // Seeded before the start so that the earlier value differs from the default 'none'; otherwise a
  // plain reset would pass for a restore. The temporary stream closes at the end of the statement,
  // so the helper sees the full line.
  std::ofstream(dir_ / "keys" / "org.gnome.system.proxy.mode") << "'auto'\n";
  {
    auto session = start_helper(kConfig, options_);
    ASSERT_NE(session.port, 0);
    expect_applied(session);
    // SIGKILL cannot be caught, so no cleanup runs and both the record and the manual mode stay
    // behind.
    session.process.signal(SIGKILL);
    session.process.wait_exit(std::chrono::seconds(5));
  }
  EXPECT_EQ(key("org.gnome.system.proxy.mode"), "manual") << "a killed helper restores nothing";
  // With the proxy off, the next session has no reason to set the keys itself, so the return to
  // 'auto' must come from the record.
  options_.system_proxy = false;
  auto next = start_helper(kConfig, options_);
  ASSERT_NE(next.port, 0);
  expect_restored("'auto'");
  auto status = next.control.request({{"op", "status"}});
  EXPECT_EQ((*status)["system_proxy"], false);
}

TEST_F(SystemProxyTest, RestoreModeLeavesALiveSessionAloneAndTakesBackAKilledOne) {
  std::ofstream(dir_ / "keys" / "org.gnome.system.proxy.mode") << "'auto'\n";
  // Runs a separate process with the same environment, without which it would look for another
  // record and other keys.
  auto restore = [&] {
    return run({helper_path(), "--restore-system-proxy"}, {}, options_.env, std::chrono::seconds(30));
  };
  auto session = start_helper(kConfig, options_);
  ASSERT_NE(session.port, 0) << session.start_answer.dump();
  expect_applied(session);
  // The session is alive: its record and the desktop stay as they are.
  EXPECT_EQ(restore().exit_code, 0);
  expect_applied(session);
  // A second session cannot take the desktop proxy over from a live one.
  auto second = start_helper(kConfig, options_);
  // The second session itself must start and get a port; only its claim on the desktop is turned
  // down, and the port key keeps the first session's number.
  ASSERT_NE(second.port, 0);
  EXPECT_EQ((*second.control.request({{"op", "status"}}))["system_proxy"], false);
  EXPECT_EQ(key("org.gnome.system.proxy.http.port"), std::to_string(session.port));
  second.control.close();
  second.process.wait_exit(std::chrono::seconds(10));
  // The second helper's exit must not undo settings it never made, so the first session's keys and
  // record are still in place.
  expect_applied(session);

  session.process.signal(SIGKILL);
  session.process.wait_exit(std::chrono::seconds(5));
  EXPECT_EQ(key("org.gnome.system.proxy.mode"), "manual");
  EXPECT_EQ(restore().exit_code, 0);
  expect_restored("'auto'");
  EXPECT_EQ(restore().exit_code, 0);  // nothing left to do
  expect_restored("'auto'");
}

TEST_F(SystemProxyTest, WithoutADesktopSessionNothingIsTouched) {
  options_.env["DBUS_SESSION_BUS_ADDRESS"] = "";
  auto session = start_helper(kConfig, options_);
  ASSERT_NE(session.port, 0);
  auto status = session.control.request({{"op", "status"}});
  EXPECT_EQ((*status)["system_proxy"], false);
  // SetUp leaves keys/ empty, so a calls file there could only come from activity after the start.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "keys" / "calls"));
}

TEST_F(SystemProxyTest, ProbeAndApiHelpersNeverTouchTheDesktop) {
  for (const char* mode : {"--probe", "--api"}) {
    // options_.system_proxy is still true from SetUp, so the mode alone has to keep the helper
    // away from the desktop.
    options_.mode = mode;
    auto session = start_helper(kConfig, options_);
    EXPECT_FALSE(session.start_answer.contains("error")) << session.start_answer.dump();
    auto status = session.control.request({{"op", "status"}});
    EXPECT_EQ((*status)["system_proxy"], false) << mode;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "keys" / "calls")) << mode;
  }
}

}  // namespace
}  // namespace orvalo::helper::testing
