// Runs the real `app --stdio` with a private data directory and talks to it
// over its standard streams.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/testing/stdio_app_run.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

using AppRun = orvalo::shell::test_support::StdioAppRun;

// Starts the app with a private data directory; bounded at 30 s.
AppRun run_app(const fs::path& data_home, const std::string& input) {
  return orvalo::shell::test_support::run_stdio_app({"XDG_DATA_HOME=" + data_home.string()}, input,
                                               std::chrono::seconds(30));
}

std::string core_action(const json& op_and_args) {
  return json{{"command", "core_action"}, {"args", op_and_args}}.dump() + "\n";
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(AppStdioTest, AnswersCommandsAndKeepsSettingsPrivate) {
  const fs::path home = fs::temp_directory_path() / ("orvalo-e2e-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);

  const json saved_value{{"mtu", 1400}, {"log_level", "info"}};
  std::string input;
  input += core_action({{"op", "Stop"}});
  input += core_action({{"op", "save-settings"}, {"args", {{"value", R"({"mtu":1279})"}}}});
  input += core_action({{"op", "save-settings"}, {"args", {{"value", saved_value.dump()}}}});
  input += core_action({{"op", "settings"}});
  input += core_action({{"op", "latency-batch"}, {"args", {{"id", "a_b"}, {"nodes", json::array()}}}});
  input += core_action({{"op", "status"}});

  const AppRun run = run_app(home, input);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 6u);
  EXPECT_EQ(run.lines[0], (json{{"error", "Unsupported core action"}}));
  EXPECT_EQ(run.lines[1], (json{{"error", "MTU must be between 1280 and 9000"}}));
  ASSERT_TRUE(run.lines[2].contains("ok")) << run.lines[2];
  EXPECT_EQ(run.lines[2]["ok"]["mtu"], 1400);
  EXPECT_EQ(run.lines[3], run.lines[2]);
  EXPECT_EQ(run.lines[4], (json{{"error", "Invalid probe request"}}));
  const json& status = run.lines[5]["ok"];
  EXPECT_EQ(status["phase"], "disconnected");
  EXPECT_TRUE(status["stats"]["app_memory"].is_number());
  EXPECT_EQ(status["stats"]["core_running"], false);
  // The page reads the record with its keys in the record's own order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"phase", "profile", "selected", "group", "mode", "upload", "download",
                                            "tun", "system_proxy", "stats", "error", "updated_at", "connectivity"}));

  const fs::path core = home / "com.orvalo.apps" / "core";
  EXPECT_EQ(mode_of(core), 0700u);
  EXPECT_EQ(mode_of(core / "settings.json"), 0600u);

  // A second run reads the stored settings back.
  const AppRun again = run_app(home, core_action({{"op", "settings"}}));
  ASSERT_EQ(again.lines.size(), 1u);
  EXPECT_EQ(again.lines[0], run.lines[2]);
  fs::remove_all(home);
}

}  // namespace
