#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/random_id.h"
#include "helper_process/child.h"
#include "helper_process/launch.h"
#include "helper_process/validate.h"

namespace orvalo::helper_process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HelperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("helper-process-" + base::uuid_v4_simple());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A fake helper: a shell script with the given body.
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  fs::path dir_;
};

bool process_gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

TEST_F(HelperProcessTest, ChildIsReapedAndReportsItsStatus) {
  auto child = Child::spawn("/bin/sh", {"-c", "exit 3"});
  ASSERT_TRUE(child);
  const auto status = child->wait_for(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_TRUE(child->has_exited());
  EXPECT_TRUE(process_gone(child->pid()));  // no zombie left behind
}

TEST_F(HelperProcessTest, DroppedHandleStillGetsReaped) {
  pid_t pid;
  {
    auto child = Child::spawn("/bin/sh", {"-c", "sleep 0.2"});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  for (int i = 0; i < 50 && !process_gone(pid); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(HelperProcessTest, KillEndsAProcessAndKillAfterExitIsHarmless) {
  auto child = Child::spawn("/bin/sh", {"-c", "sleep 30"});
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->wait_for(50ms));
  child->kill();
  const auto status = child->wait_for(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status));
  child->kill();
}

TEST_F(HelperProcessTest, MissingProgramFailsToSpawn) {
  EXPECT_FALSE(Child::spawn(dir_ / "absent", {}));
}

TEST_F(HelperProcessTest, OurDescriptorsDoNotLeakIntoTheChild) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
  const std::string probe = "test -e /proc/$$/fd/" + std::to_string(fds[1]) + " && exit 1; exit 0";
  auto child = Child::spawn("/bin/sh", {"-c", probe});
  ASSERT_TRUE(child);
  const auto status = child->wait_for(5s);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST_F(HelperProcessTest, ValidateHandsTheWholeConfigurationToTheHelper) {
  const fs::path got = dir_ / "got";
  const fs::path helper =
      script("ok", "[ \"$1\" = --validate ] || exit 9\ncat > '" + got.string() + "'");
  std::string config = "mixed-port: 0\n";
  for (int i = 0; i < 50000; ++i) config += "# line " + std::to_string(i) + "\n";
  ASSERT_TRUE(validate(helper, config));
  std::ifstream in(got);
  const std::string received((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(received, config);
}

TEST_F(HelperProcessTest, ValidateJudgesTheHelpersVerdict) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // empty = accepted
  };
  const Case cases[] = {
      {"accepted", "cat >/dev/null; exit 0", ""},
      {"rejected", "cat >/dev/null; echo 'bad rule' >&2; exit 1",
       message::kValidateFailed},
      {"helper timed out", "cat >/dev/null; echo 'error: 配置校验超时 (rule-set)' >&2; exit 2",
       message::kValidateTimedOut},
      {"much stderr before reading",
       "head -c 300000 /dev/zero | tr '\\0' x >&2; cat >/dev/null; exit 1",
       message::kValidateFailed},
      {"killed by a signal", "cat >/dev/null; kill -9 $$", message::kValidateFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = validate(script("v", c.body), "a: 1\n");
    if (c.expected.empty()) {
      EXPECT_TRUE(outcome);
    } else {
      EXPECT_EQ(outcome, std::unexpected(c.expected));
    }
  }
}

TEST_F(HelperProcessTest, ValidateWithoutHelperAsksToPrepareIt) {
  EXPECT_EQ(validate(dir_ / "absent", "a: 1\n"), std::unexpected(message::kNoValidator));
}

TEST_F(HelperProcessTest, HelperThatNeverReadsCannotBeSubmitted) {
  const std::string config(8 * 1024 * 1024, 'x');
  EXPECT_EQ(validate(script("deaf", "exit 0"), config), std::unexpected(message::kCannotSubmit));
}

TEST_F(HelperProcessTest, HungValidatorIsKilledAtTheOuterLimit) {
  const fs::path pid_file = dir_ / "pid";
  const fs::path helper = script("hung", "echo $$ > '" + pid_file.string() + "'; exec sleep 30");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(validate(helper, "a: 1\n", 300ms), std::unexpected(message::kValidateTimedOut));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  std::ifstream in(pid_file);
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 50 && !process_gone(pid); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(process_gone(pid));
}

TEST(Endpoint, SocketPathAndTokenAreFreshAndPrivate) {
  EXPECT_EQ(socket_path(501, "0123456789abcdef0123456789abcdef"),
            "/tmp/orvalo-probe-501-0123456789abcdef0123456789abcdef.sock");
  const Endpoint a = fresh_endpoint();
  const Endpoint b = fresh_endpoint();
  EXPECT_NE(a.socket_path, b.socket_path);
  EXPECT_NE(a.token, b.token);
  EXPECT_EQ(a.token.size(), 32u);
  EXPECT_TRUE(a.socket_path.starts_with("/tmp/orvalo-probe-" + std::to_string(::getuid()) + "-"));
}

TEST_F(HelperProcessTest, StartHelperPassesUidSocketTokenAndRole) {
  const fs::path args = dir_ / "args";
  const fs::path helper = script("h", "echo \"$@\" > '" + args.string() + "'");
  const Endpoint endpoint = fresh_endpoint();
  auto child = start_helper(helper, endpoint, "--user");
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for(5s));
  std::ifstream in(args);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, std::to_string(::getuid()) + " " + endpoint.socket_path + " " + endpoint.token +
                      " --user");
}

// The API worker's token is its proxy password: it must not be on the
// command line, where every local user can read it, but in the worker's
// environment, which replaces an inherited variable of the same name.
TEST_F(HelperProcessTest, ApiWorkerGetsItsTokenThroughTheEnvironment) {
  const fs::path args = dir_ / "args";
  const fs::path helper = script(
      "h", "echo \"$@\" > '" + args.string() + "'; echo \"$ORVALO_HELPER_TOKEN\" >> '" +
               args.string() + "'");
  ::setenv("ORVALO_HELPER_TOKEN", "inherited", 1);
  const Endpoint endpoint = fresh_endpoint();
  auto child = start_helper(helper, endpoint, "--api");
  ::unsetenv("ORVALO_HELPER_TOKEN");
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for(5s));
  std::ifstream in(args);
  std::string command_line;
  std::string variable;
  std::getline(in, command_line);
  std::getline(in, variable);
  EXPECT_EQ(command_line, std::to_string(::getuid()) + " " + endpoint.socket_path + " - --api");
  EXPECT_EQ(variable, endpoint.token);
}

TEST_F(HelperProcessTest, ConnectWithRetriesEndsForEachReason) {
  const std::string path = (dir_ / "s.sock").string();
  EXPECT_EQ(connect_with_retries(path, nullptr, {}, 3, 10ms).error(), ConnectStop::exhausted);
  EXPECT_EQ(connect_with_retries(path, nullptr, [] { return true; }, 3, 10ms).error(),
            ConnectStop::cancelled);

  auto quitter = Child::spawn("/bin/sh", {"-c", "exit 0"});
  ASSERT_TRUE(quitter);
  ASSERT_TRUE(quitter->wait_for(5s));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(connect_with_retries(path, &*quitter, {}, 100, 100ms).error(), ConnectStop::exited);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  EXPECT_TRUE(connect_with_retries(path, nullptr, {}, 3, 10ms));
  ::close(listener);
}

}  // namespace
}  // namespace orvalo::helper_process
