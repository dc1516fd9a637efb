/*
 * Drives StdioPlatform over string streams: request lines go in, run handles them on the test's
 * thread, and the output is parsed back and compared line by line. The hooks answer either at once
 * or from worker threads, which shows how the order of answers depends on ids and pending
 * commands. Output is examined only after run has returned and the workers are joined.
 */
#include "shell/platform/stdio/stdio_platform.h"

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace orvalo::shell {
namespace {

using json = nlohmann::ordered_json;

// Parsing throws on a line that is not one complete JSON document, so broken output fails the
// test.
std::vector<json> lines_of(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(json::parse(line));
  return out;
}

TEST(StdioPlatformTest, AnswersEachLineAndRequestsExitAfterTheLastAnswer) {
  std::istringstream in(
      "{\"command\":\"echo\",\"args\":{\"v\":1},\"id\":7}\n"
      "\n"
      "not json\n"
      "{\"args\":{}}\n"
      "{\"command\":\"late\"}\n"
      "{\"command\":\"fail\"}\n");
  std::ostringstream out;
  StdioPlatform platform(in, out, "/data", "/resources");
  std::vector<std::thread> workers;
  bool exit_requested = false;
  PlatformHooks hooks;
  hooks.on_command = [&](std::string name, json args, Reply reply) {
    if (name == "echo") {
      // Replying inside the hook writes the answer at once, but the command stays pending until a
      // queued job counts it off, so the next line without an id still waits.
      reply(args);
    } else if (name == "late") {
      // Answers from another thread after a while; the exit must wait for it.
      workers.emplace_back([reply, &platform] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        platform.emit("core-state", json{{"phase", "disconnected"}});
        reply(json("late"));
      });
    } else {
      reply(std::unexpected(std::string("Unsupported")));
    }
  };
  hooks.on_exit_requested = [&] {
    exit_requested = true;
    // A code other than the default 0 shows that run returns what exit was given.
    platform.exit(3);
  };
  EXPECT_EQ(platform.run(hooks), 3);
  // The last reply can end the loop while its worker is still returning, and destroying a joinable
  // std::thread would terminate the process.
  for (auto& worker : workers) worker.join();
  EXPECT_TRUE(exit_requested);

  const auto lines = lines_of(out.str());
  // Five non-blank requests give five answers, and the emitted event is the sixth line.
  ASSERT_EQ(lines.size(), 6u) << out.str();
  EXPECT_EQ(lines[0], (json{{"id", 7}, {"ok", {{"v", 1}}}}));
  EXPECT_EQ(lines[1], (json{{"error", "Malformed command request"}}));
  EXPECT_EQ(lines[2], (json{{"error", "Malformed command request"}}));
  // Commands without an id wait for the earlier ones: "fail" answers last.
  EXPECT_EQ(lines[3], (json{{"event", "core-state"}, {"payload", {{"phase", "disconnected"}}}}));
  EXPECT_EQ(lines[4], (json{{"ok", "late"}}));
  EXPECT_EQ(lines[5], (json{{"error", "Unsupported"}}));
}

TEST(StdioPlatformTest, CommandsWithAnIdRunSideBySide) {
  std::istringstream in(
      "{\"command\":\"slow\",\"id\":\"a\"}\n"
      "{\"command\":\"quick\",\"id\":\"b\"}\n"
      "{\"command\":\"quick\"}\n");
  std::ostringstream out;
  StdioPlatform platform(in, out, "/data", "/resources");
  std::vector<std::thread> workers;
  PlatformHooks hooks;
  hooks.on_command = [&](std::string name, json, Reply reply) {
    // The hook runs on the thread inside run, so the vector needs no lock.
    workers.emplace_back([name, reply] {
      if (name == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(100));
      reply(json(name));
    });
  };
  // With no exit hook set, the platform ends the loop itself with 0.
  EXPECT_EQ(platform.run(hooks), 0);
  for (auto& worker : workers) worker.join();
  const auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 3u) << out.str();
  EXPECT_EQ(lines[0], (json{{"id", "b"}, {"ok", "quick"}}));
  EXPECT_EQ(lines[1], (json{{"id", "a"}, {"ok", "slow"}}));
  EXPECT_EQ(lines[2], (json{{"ok", "quick"}}));  // waited for both
}

TEST(StdioPlatformTest, HeadlessFacilities) {
  std::istringstream in("");
  std::ostringstream out;
  StdioPlatform platform(in, out, "/data", "/resources");
  EXPECT_FALSE(platform.has_window());
  EXPECT_EQ(platform.data_dir(), "/data");
  EXPECT_EQ(platform.resource_dir(), "/resources");
  ASSERT_TRUE(platform.open_url("https://panel.example/login"));
  // The whole output is parsed as one document, so a second line would make this throw.
  EXPECT_EQ(json::parse(out.str()), (json{{"event", "open-url"}, {"payload", "https://panel.example/login"}}));
  // Without an exit hook the end of input ends the loop with code 0.
  EXPECT_EQ(platform.run({}), 0);
}

}  // namespace
}  // namespace orvalo::shell
