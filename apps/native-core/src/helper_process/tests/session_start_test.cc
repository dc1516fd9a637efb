#include "helper_process/session_start.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "control/exchange.h"

namespace orvalo::helper_process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SessionStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("FAKE_HELPER_START");
    ::unsetenv("FAKE_HELPER_SCRIPT");
    ::unsetenv("FAKE_HELPER_LOG");
  }
  void TearDown() override { ::unsetenv("FAKE_HELPER_START"); }
};

bool process_with_argument(const std::string& needle) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    if (cmdline.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST_F(SessionStartTest, OpensAConnectionThatTakesTheToken) {
  auto session = open_user_session(FAKE_HELPER_PATH);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->token.size(), 32u);
  EXPECT_TRUE(control::exchange(session->connection, Json{{"op", "start"}, {"token", session->token}}));
  EXPECT_EQ(control::exchange(session->connection, Json{{"op", "start"}, {"token", "wrong"}}),
            std::unexpected(control::Failure{control::FailureKind::refusal, "token mismatch"}));
  EXPECT_TRUE(control::exchange(session->connection, Json{{"op", "stop"}}));
}

TEST_F(SessionStartTest, HelperThatQuitsIsNotReadyAtOnce) {
  ::setenv("FAKE_HELPER_START", "exit", 1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(open_user_session(FAKE_HELPER_PATH).error(), message::kHelperNotReady);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

TEST_F(SessionStartTest, HelperThatNeverListensIsKilledAfterTheAttempts) {
  ::setenv("FAKE_HELPER_START", "never-listen", 1);
  const fs::path log = fs::temp_directory_path() / ("session-start-" + std::to_string(::getpid()));
  ::setenv("FAKE_HELPER_LOG", log.c_str(), 1);
  EXPECT_EQ(open_user_session(FAKE_HELPER_PATH).error(), message::kHelperNotReady);
  std::ifstream in(log);
  std::string word, uid, socket, token;
  in >> word >> uid >> socket >> token;
  fs::remove(log);
  ASSERT_EQ(token.size(), 32u);
  bool alive = true;
  for (int i = 0; i < 50 && alive; ++i) {
    alive = process_with_argument(token);
    if (alive) std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(alive);
}

TEST_F(SessionStartTest, MissingHelperCannotStart) {
  EXPECT_EQ(open_user_session("/nonexistent/orvalo-core-helper").error(),
            message::kCannotStartHelper);
}

}  // namespace
}  // namespace orvalo::helper_process
