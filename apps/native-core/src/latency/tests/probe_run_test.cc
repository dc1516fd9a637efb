/*
 * Runs run_probe against a fake helper program and checks what it returned, what it reported and
 * what the helper logged. Environment variables set by the fixture or a test steer the helper and
 * name its log file, whose first line holds the arguments and whose later lines hold the messages
 * it got. TestCancellation supplies the hooks, so a second thread can cancel while run_probe
 * blocks the test's own thread. Timing checks compare the elapsed time with the probe's own
 * limits, to show that it ended early and did not merely time out.
 */
#include "latency/probe_run.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/random_id.h"

namespace orvalo::latency {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A cancellation handle like the shell's: a flag and a kept duplicate that
// cancel() shuts down.
class TestCancellation {
 public:
  // The hooks capture `this`, so the handle must outlive the run that uses them.
  CancellationHooks hooks() {
    return CancellationHooks{
        [this] { return cancelled_.load(std::memory_order_acquire); },
        [this](int fd) -> std::expected<void, std::string> {
          std::lock_guard lock(mutex_);
          // Checked again under the lock: cancel() sets the flag before it locks, so either this
          // sees the flag or cancel() finds the kept stream. Without it, a cancel just before
          // attach would leave a blocked read running.
          if (cancelled_.load()) return std::unexpected("测速已取消");
          stream_ = ::dup(fd);
          return {};
        },
        [this] {
          std::lock_guard lock(mutex_);
          if (stream_ >= 0) {
            ::shutdown(stream_, SHUT_RDWR);
            ::close(stream_);
            // Cleared so that a later cancel() cannot shut down an unrelated descriptor that got
            // the same number.
            stream_ = -1;
          }
          // Set even when no stream was kept: it records that the hook ran, not that a socket
          // existed.
          detached_ = true;
        }};
  }
  void cancel() {
    cancelled_.store(true, std::memory_order_release);
    std::lock_guard lock(mutex_);
    if (stream_ >= 0) ::shutdown(stream_, SHUT_RDWR);
  }
  bool detached() {
    std::lock_guard lock(mutex_);
    return detached_;
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  int stream_ = -1;
  bool detached_ = false;
};

struct Reported {
  std::string node;
  std::optional<std::uint64_t> delay;
  bool operator==(const Reported&) const = default;
};

class ProbeRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("probe-run-" + base::uuid_v4_simple());
    fs::create_directories(dir_);
    log_ = dir_ / "log";
    ::setenv("FAKE_HELPER_LOG", log_.c_str(), 1);
    ::unsetenv("FAKE_HELPER_SCRIPT");
    ::unsetenv("FAKE_HELPER_START");
  }
  void TearDown() override {
    ::unsetenv("FAKE_HELPER_LOG");
    ::unsetenv("FAKE_HELPER_SCRIPT");
    ::unsetenv("FAKE_HELPER_START");
    fs::remove_all(dir_);
  }

  ProbeInput input(std::vector<std::string> names) {
    return ProbeInput{FAKE_HELPER_PATH, "mixed-port: 0\n", Json{{"allow_lan", false}},
                      std::move(names)};
  }

  std::expected<void, std::string> run(const ProbeInput& in, TestCancellation& cancellation) {
    return run_probe(in, cancellation.hooks(), [&](const std::string& node, auto delay) {
      std::lock_guard lock(mutex_);
      reported_.push_back({node, delay});
    });
  }

  // A log that was never created reads as no lines, which is how a test sees that no helper wrote
  // anything.
  std::vector<std::string> log_lines() {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<Reported> reported() {
    std::lock_guard lock(mutex_);
    return reported_;
  }

  fs::path dir_;
  fs::path log_;
  std::mutex mutex_;
  std::vector<Reported> reported_;
};

// True while some process still has `needle` on its command line.
bool process_with_argument(const std::string& needle) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    // Arguments in cmdline are separated by NUL bytes, so `needle` must lie within one argument. A
    // process that vanished meanwhile reads as empty and does not match.
    const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    if (cmdline.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST_F(ProbeRunTest, ProbesEachNodeInOrderAndStops) {
  TestCancellation cancellation;
  ASSERT_TRUE(run(input({"hk", "refused-1", "nodelay-1", "jp-1"}), cancellation));
  // A refused node and one without a delay both report nullopt, and neither ends the probe: jp-1
  // is still asked.
  EXPECT_EQ(reported(), (std::vector<Reported>{{"hk", 20},
                                               {"refused-1", std::nullopt},
                                               {"nodelay-1", std::nullopt},
                                               {"jp-1", 40}}));
  EXPECT_TRUE(cancellation.detached());
  const auto lines = log_lines();
  // One line of arguments, one start, four latency requests and one stop make 7.
  ASSERT_EQ(lines.size(), 7u);
  // args UID SOCKET TOKEN --probe, on a fresh private socket.
  std::istringstream args(lines[0]);
  std::string word, uid, socket, token, role;
  args >> word >> uid >> socket >> token >> role;
  EXPECT_EQ(uid, std::to_string(::getuid()));
  EXPECT_TRUE(socket.starts_with("/tmp/orvalo-probe-" + uid + "-"));
  EXPECT_EQ(role, "--probe");
  EXPECT_EQ(lines[1], "{\"config\":\"mixed-port: 0\\n\",\"group\":\"\",\"mode\":\"rule\",\"node\":\"\","
                      "\"op\":\"start\",\"settings\":{\"allow_lan\":false},\"system_proxy\":false,"
                      "\"token\":\"" + token + "\",\"tun\":false}");
  EXPECT_EQ(lines[2], "{\"node\":\"hk\",\"op\":\"latency\"}");
  EXPECT_EQ(lines[6], "{\"op\":\"stop\"}");
}

TEST_F(ProbeRunTest, AlreadyCancelledStartsNothing) {
  TestCancellation cancellation;
  cancellation.cancel();
  EXPECT_TRUE(run(input({"hk"}), cancellation));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ProbeRunTest, FailuresEndTheProbeWithTheirMessages) {
  struct Case {
    const char* name;
    const char* script;
    std::string expected;
    std::size_t results;
  };
  const Case cases[] = {
      {"start refused", "{\"start\":\"refuse\"}", "start refused", 0},
      {"garbage answer to latency", "{\"latency\":\"garbage\"}", "内核通信中断", 0},
      {"helper gone during latency", "{\"latency\":\"die\"}", "内核响应不完整或过大", 0},
      {"stop refused", "{\"stop\":\"refuse\"}", "stop refused", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("FAKE_HELPER_SCRIPT", c.script, 1);
    // The cases share one fixture, so results of the case before would be counted again.
    reported_.clear();
    TestCancellation cancellation;
    EXPECT_EQ(run(input({"hk"}), cancellation), std::unexpected(c.expected));
    EXPECT_EQ(reported().size(), c.results);
  }
}

TEST_F(ProbeRunTest, MissingHelperCannotStart) {
  TestCancellation cancellation;
  ProbeInput in = input({"hk"});
  in.helper = dir_ / "absent";
  EXPECT_EQ(run(in, cancellation), std::unexpected(message::kCannotStart));
}

TEST_F(ProbeRunTest, HelperThatExitsIsNotReadyWithoutWaitingTenSeconds) {
  ::setenv("FAKE_HELPER_START", "exit", 1);
  TestCancellation cancellation;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(input({"hk"}), cancellation), std::unexpected(message::kNotReady));
  // Using up all 100 attempts 100 ms apart takes about 10 s, so staying under 8 s shows the exit
  // was noticed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

TEST_F(ProbeRunTest, CancellingWhileTheHelperStartsKillsIt) {
  ::setenv("FAKE_HELPER_START", "never-listen", 1);
  TestCancellation cancellation;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancellation.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run(input({"hk"}), cancellation));
  // Joined before the first ASSERT, whose early return would destroy a running thread and
  // terminate the whole test program.
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  const auto lines = log_lines();
  // Only the arguments were logged: no start message reached the helper.
  ASSERT_EQ(lines.size(), 1u);
  std::istringstream args(lines[0]);
  std::string word, uid, socket, token;
  args >> word >> uid >> socket >> token;
  EXPECT_FALSE(fs::exists(socket));
  bool alive = true;
  // Allows about 5 s (50 times 100 ms) for the killed process to leave /proc. The token is fresh
  // for each probe, so a match can only be this helper.
  for (int i = 0; i < 50 && alive; ++i) {
    alive = process_with_argument(token);
    if (alive) std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(alive);
  EXPECT_TRUE(reported().empty());
}

TEST_F(ProbeRunTest, CancellingDuringALatencyRequestEndsItAtOnce) {
  TestCancellation cancellation;
  std::thread canceller([&] {
    // Wait until the slow request is on its way, then cancel.
    for (int i = 0; i < 400; ++i) {
      const auto lines = log_lines();
      // Four lines are the arguments, start, hk and slow-1, so the slow request has arrived. After
      // about 20 s (400 times 50 ms) it cancels anyway.
      if (lines.size() >= 4) break;
      std::this_thread::sleep_for(50ms);
    }
    cancellation.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run(input({"hk", "slow-1", "jp-1"}), cancellation));
  canceller.join();
  // Above the canceller's 20 s of waiting but far below the 60 s read limit, so a read that merely
  // timed out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
  EXPECT_EQ(reported(), (std::vector<Reported>{{"hk", 20}}));
}

}  // namespace
}  // namespace orvalo::latency
