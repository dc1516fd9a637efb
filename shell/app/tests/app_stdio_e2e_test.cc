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

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

struct AppRun {
  std::vector<json> lines;
  int exit_code = -1;
};

// Starts the app, writes `input`, closes its input, and collects every
// output line. Bounded: the child is killed after 30 s.
AppRun run_app(const fs::path& data_home, const std::string& input) {
  int to_child[2];
  int from_child[2];
  EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::execl(ORVALO_APP_PATH, ORVALO_APP_PATH, "--stdio", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  EXPECT_EQ(::write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(to_child[1]);

  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "app did not finish; output so far:\n" << output;
      break;
    }
    pollfd readable{from_child[0], POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(from_child[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);

  AppRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    auto value = json::parse(line, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << line;
    run.lines.push_back(value);
  }
  return run;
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
