// Test support: runs the real `app --stdio` once and collects what it wrote.
//
// The child gets `environment` ("NAME=value" entries, replacing inherited
// ones) on top of the test's own, receives `input` and then end of input, and
// is killed when it has not finished within `limit`. Each output line is
// parsed as JSON. Header-only, for the end-to-end tests of shell modules;
// the including test defines ORVALO_APP_PATH.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvalo::shell::test_support {

struct StdioAppRun {
  std::vector<nlohmann::ordered_json> lines;  // answers and events, in order
  int exit_code = -1;                         // -1 when it did not exit normally
};

inline StdioAppRun run_stdio_app(const std::vector<std::string>& environment, const std::string& input,
                                 std::chrono::seconds limit) {
  int to_child[2];
  int from_child[2];
  EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    ::execl(ORVALO_APP_PATH, ORVALO_APP_PATH, "--stdio", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  EXPECT_EQ(::write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(to_child[1]);

  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

  StdioAppRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    auto value = nlohmann::ordered_json::parse(line, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << line;
    run.lines.push_back(std::move(value));
  }
  return run;
}

}  // namespace orvalo::shell::test_support
