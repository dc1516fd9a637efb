// The service module against a fake layout in a temporary root: installed
// files made root-owned (the suite runs as root in CI; cases that need
// another owner are skipped otherwise), a scripted service on a real Unix
// socket, and authorisers that are small shell scripts.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "service/service.h"

namespace orvalo::service {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text, mode_t mode) {
  fs::create_directories(path.parent_path());
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before chmod, and before a test runs the file as a script. The chmod afterwards
  // sets the exact mode: creation alone would be subject to the umask, and an existing file would
  // keep its old mode.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binds without listening and hands the descriptor to the caller, or returns -1 when bind fails.
// Listening is left out on purpose: the peer credentials are fixed by whoever calls listen(),
// which the non-root peer test relies on.
int bound_socket(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array, so the path has to stay short: with the fixture's root the
  // service socket takes 65 characters.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Serves connections one after another until destroyed: reads one line
// from each (or until the client stops sending), answers it with the next of
// `replies` (the last one repeats) and closes.
class FakeService {
 public:
  // listen() runs before the thread starts, so a client can connect as soon as the constructor
  // returns, even if accept() has not been reached yet. `replies` needs at least one element,
  // because the index below is clamped to size() - 1.
  FakeService(const fs::path& path, std::vector<std::string> replies)
      : fd_(bound_socket(path)), path_(path), replies_(std::move(replies)) {
    listen(fd_, 4);
    thread_ = std::thread([this] {
      for (std::size_t n = 0;; ++n) {
        const int client = accept(fd_, nullptr, nullptr);
        // The destructor's shutdown() makes accept() fail, which is the loop's normal way out.
        if (client < 0) return;
        std::string line;
        char c = 0;
        while (read(client, &c, 1) == 1) {
          line.push_back(c);
          if (c == '\n') break;
        }
        {
          // The request is recorded before the reply is written, so a client that has its answer
          // can rely on received() already containing its line.
          std::lock_guard lock(mutex_);
          received_ += line;
        }
        // With two replies, connection 0 gets the first, and connections 1, 2 and later get the
        // second.
        const std::string& reply = replies_[std::min(n, replies_.size() - 1)];
        // An empty reply writes nothing, so the client sees only the close: this plays a service
        // that hangs up without answering.
        if (!reply.empty()) (void)!write(client, reply.data(), reply.size());
        close(client);
      }
    });
  }
  FakeService(const fs::path& path, std::string reply)
      : FakeService(path, std::vector<std::string>{std::move(reply)}) {}
  // The order matters: shutdown() wakes the blocked accept(), join() waits for the thread to
  // finish with fd_, and only then is the descriptor closed. Unlinking the path lets the next
  // FakeService bind the same name, which the table-driven tests do on every iteration.
  ~FakeService() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    unlink(path_.c_str());
  }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  int fd_;
  fs::path path_;
  std::vector<std::string> replies_;
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// Gives each test its own root, with the staging parent and an application helper in place but
// nothing installed and no authoriser script. The options carry uid 1234 whatever user runs the
// suite, so the expected names and requests do not vary.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/orvalo-service-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    options_.root = root_;
    options_.uid = 1234;
    options_.authorizer = root_ / "authorizer";
    fs::create_directories(root_ / "tmp");
    helper_ = root_ / "app" / "orvalo-core-helper";
    write_file(helper_, "#!/bin/sh\nexit 0\n", 0755);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Places a root-owned copy of the application's helper and a unit file.
  void install_fake() {
    // Copying the helper's bytes makes the two digests equal, so status reports the service as
    // compatible until a test rewrites helper_. The files belong to whoever runs the suite, which
    // is why callers that need a safe installation check for root first.
    write_file(binary(options_, 1234), read_file(helper_), 0755);
    write_file(unit(options_, 1234), "[Unit]\n", 0644);
  }

  bool staging_left() const {
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) {
      if (entry.path().filename().string().starts_with("orvalo-service-install-")) return true;
    }
    return false;
  }

  fs::path root_;
  fs::path helper_;
  Options options_;
};

TEST_F(ServiceTest, NamesFollowTheLabel) {
  EXPECT_EQ(label(501), "com.orvalo.apps.tun.501");
  EXPECT_EQ(directory(options_, 501), root_ / "usr/local/libexec/com.orvalo.apps.tun.501");
  EXPECT_EQ(binary(options_, 501),
            root_ / "usr/local/libexec/com.orvalo.apps.tun.501/orvalo-core-helper");
  EXPECT_EQ(unit(options_, 501), root_ / "etc/systemd/system/com.orvalo.apps.tun.501.service");
  EXPECT_EQ(socket_path(options_, 501), root_ / "run/com.orvalo.apps.tun.501.sock");
  Options system;
  EXPECT_EQ(socket_path(system, 0), fs::path("/run/com.orvalo.apps.tun.0.sock"));
}

TEST_F(ServiceTest, SafetyCheckRefusesLinksOtherOwnersAndWritableFiles) {
  const fs::path good = root_ / "good";
  write_file(good, "x", 0755);
  // The new file belongs to the user running the suite, so the same mode passes for root and is
  // refused for anyone else.
  EXPECT_EQ(installed_safely(good), geteuid() == 0);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make root-owned files";

  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
  };
  // Each row breaks one condition only: 0775 adds the group-write bit, 0757 the other-write bit,
  // and the last keeps the acceptable mode 0755 but gives the file to uid 65534.
  for (const Case& c : {Case{"group-writable", 0775, 0}, Case{"other-writable", 0757, 0},
                        Case{"foreign owner", 0755, 65534}}) {
    const fs::path path = root_ / c.name;
    write_file(path, "x", c.mode);
    ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0);
    EXPECT_FALSE(installed_safely(path)) << c.name;
  }
  const fs::path link = root_ / "link";
  fs::create_symlink(good, link);
  EXPECT_FALSE(installed_safely(link)) << "a link to a good file is still a link";
  EXPECT_FALSE(installed_safely(root_)) << "a directory";
  EXPECT_FALSE(installed_safely(root_ / "missing"));
}

TEST_F(ServiceTest, DigestIsLowerHexSha256OrItsMessages) {
  write_file(root_ / "abc", "abc", 0644);
  EXPECT_EQ(digest(root_ / "abc").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The two messages tell the failing step apart: a missing file cannot be opened, whereas a
  // directory opens read-only and fails at the first read.
  EXPECT_EQ(digest(root_ / "missing").error(), message::kCannotReadBinary);
  EXPECT_EQ(digest(root_).error(), message::kCannotVerify) << "a directory opens but cannot be read";
}

TEST_F(ServiceTest, RpcSendsOneLineAndReadsTheAnswer) {
  FakeService service(socket_path(options_, 1234), "{\"version\":\"2.1.2\"}\n");
  auto answer = rpc(options_, 1234, Json{{"op", "status"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["version"], "2.1.2");
  // The trailing newline is added by rpc after the JSON text; it is what ends the service's read
  // loop.
  EXPECT_EQ(service.received(), "{\"op\":\"status\"}\n");
}

TEST_F(ServiceTest, RpcFailuresCarryTheirMessages) {
  // No socket exists yet, so the connection itself fails.
  EXPECT_EQ(rpc(options_, 1234, Json{{"op", "status"}}).error(), message::kNotRunning);
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;
  };
  // An empty `expected` means the call must succeed, as with an `error` that is not a string,
  // which does not count as a refusal. Missing, cut and over-long answers end up at the JSON
  // parser and fail there; the 5000-character value exceeds the 4096-byte limit, so its line never
  // arrives whole. Bad UTF-8 shares a condition with a failed read in rpc and so gets the timeout
  // message.
  const std::vector<Case> cases = {
      {"refusal", "{\"error\":\"busy\"}\n", "busy"},
      {"error that is not a string", "{\"error\":1}\n", ""},
      {"not JSON", "hello\n", message::kInvalidResponse},
      {"closed without answer", "", message::kInvalidResponse},
      {"cut line", "{\"version\":", message::kInvalidResponse},
      {"not UTF-8", "{\"version\":\"\xff\"}\n", message::kTimedOut},
      {"longer than 4096 bytes", "{\"v\":\"" + std::string(5000, 'a') + "\"}\n",
       message::kInvalidResponse},
  };
  for (const Case& c : cases) {
    FakeService service(socket_path(options_, 1234), c.reply);
    auto answer = rpc(options_, 1234, Json{{"op", "status"}});
    if (c.expected.empty()) {
      EXPECT_TRUE(answer.has_value()) << c.name;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.name;
      EXPECT_EQ(answer.error(), c.expected) << c.name;
    }
  }
}

// A socket whose listener is not root never receives a byte.
TEST_F(ServiceTest, RpcRefusesANonRootPeerBeforeWriting) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  // Bound before the fork, while still root: mkdtemp() makes the root folder accessible to its
  // owner only, so the child could not create the socket after changing user.
  const int fd = bound_socket(socket_path(options_, 1234));
  ASSERT_GE(fd, 0);
  // The child writes to this pipe once it listens. Without that wait rpc could connect too early
  // and report kNotRunning instead of the untrusted peer.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  // The child gives up its group before its user, since after setuid() it would no longer have the
  // right to change group. It leaves through _exit() so that none of the test framework's exit
  // work runs twice.
  if (pid == 0) {
    // The peer credentials are taken when listen() is called.
    if (setgid(65534) != 0 || setuid(65534) != 0 || listen(fd, 1) != 0) _exit(3);
    (void)!write(ready[1], "r", 1);
    const int client = accept(fd, nullptr, nullptr);
    pollfd wait{client, POLLIN, 0};
    char c;
    // Exit 1 when anything arrived before the client hung up.
    const bool got = poll(&wait, 1, 3000) > 0 && read(client, &c, 1) == 1;
    // A hang-up also wakes poll(), but read() then returns 0, so a connection closed without data
    // exits with 0. Exit 3 above means that the setup failed.
    _exit(got ? 1 : 0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(rpc(options_, 1234, Json{{"op", "status"}}).error(), message::kUntrustedPeer);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the untrusted peer got a request";
  close(fd);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(ServiceTest, StatusOfAnInstalledRunningCompatibleService) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root-owned files";
  EXPECT_EQ(status(options_, helper_), ServiceStatus{});
  install_fake();
  {
    FakeService service(socket_path(options_, 1234), "{\"version\":\"2.1.2\"}\n");
    // The fields are installed, running, compatible and version, in that order, as the cases below
    // show by changing them one at a time.
    EXPECT_EQ(status(options_, helper_), (ServiceStatus{true, true, true, "2.1.2"}));
  }
  {
    // A refusal to "status" counts as not running; a non-string version is none.
    FakeService service(socket_path(options_, 1234), "{\"error\":\"no\"}\n");
    EXPECT_EQ(status(options_, helper_), (ServiceStatus{true, false, true, std::nullopt}));
  }
  // The block above destroyed its service and removed the socket, so the files alone still give
  // installed and compatible.
  EXPECT_EQ(status(options_, helper_), (ServiceStatus{true, false, true, std::nullopt}));
  write_file(helper_, "#!/bin/sh\nexit 1\n", 0755);  // the application was updated
  EXPECT_FALSE(status(options_, helper_).compatible);
}

TEST_F(ServiceTest, StatusNeedsBothFilesSafe) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root-owned files";
  install_fake();
  ASSERT_EQ(chmod(unit(options_, 1234).c_str(), 0666), 0);  // tampered unit
  EXPECT_EQ(status(options_, helper_), ServiceStatus{});
  ASSERT_EQ(chmod(unit(options_, 1234).c_str(), 0644), 0);
  fs::remove(binary(options_, 1234));
  // The link leads to the helper itself, whose content would match, so only the rule against links
  // can refuse it.
  fs::create_symlink(helper_, binary(options_, 1234));
  EXPECT_EQ(status(options_, helper_), ServiceStatus{});
}

TEST_F(ServiceTest, SessionChecksStatusAndTheAnswer) {
  // This first check needs no root, since nothing is installed for any user.
  EXPECT_EQ(session(options_, helper_).error(), message::kInstallFirst);
  if (geteuid() != 0) GTEST_SKIP() << "needs root-owned files";
  install_fake();
  EXPECT_EQ(session(options_, helper_).error(), message::kInstallFirst) << "installed, not running";
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no token", "{\"socket\":\"/tmp/s.sock\"}\n", message::kInvalidToken},
      {"token not a string", "{\"socket\":\"/tmp/s.sock\",\"token\":7}\n", message::kInvalidToken},
      {"no socket", "{\"token\":\"t\"}\n", message::kInvalidSocket},
      {"refused", "{\"error\":\"Session refused\"}\n", "Session refused"},
  };
  for (const Case& c : cases) {
    // session makes two connections, one to ask for the status and one for the session, so the
    // first reply must describe a running service and the second is the answer under test. The
    // recorded text below checks both the order and that there is no further request.
    FakeService service(socket_path(options_, 1234),
                        std::vector<std::string>{"{\"version\":\"1\"}\n", c.reply});
    EXPECT_EQ(session(options_, helper_).error(), c.expected) << c.name;
    EXPECT_EQ(service.received(), "{\"op\":\"status\"}\n{\"op\":\"session\"}\n") << c.name;
  }
  FakeService service(socket_path(options_, 1234),
                      std::vector<std::string>{"{\"version\":\"1\"}\n", "{\"socket\":\"/tmp/s.sock\",\"token\":\"abc\"}\n"});
  EXPECT_EQ(session(options_, helper_).value(), (std::pair<std::string, std::string>{"/tmp/s.sock", "abc"}));
  // The installed copy keeps the old bytes, so the digests now differ.
  write_file(helper_, "changed", 0755);
  EXPECT_EQ(session(options_, helper_).error(), message::kInstallFirst) << "not compatible";
}

TEST_F(ServiceTest, TunSessionConnectsToTheSocketTheServiceNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root-owned files";
  install_fake();
  const fs::path session_socket = root_ / "session.sock";
  const int listener = bound_socket(session_socket);
  ASSERT_GE(listener, 0);
  // Listening beforehand lets the kernel queue the connection, so open_tun_session can finish on
  // this thread and accept() can follow it without a second thread.
  ASSERT_EQ(listen(listener, 1), 0);
  FakeService service(socket_path(options_, 1234),
                      std::vector<std::string>{"{\"version\":\"1\"}\n", "{\"socket\":\"" +
                                                   session_socket.string() + "\",\"token\":\"tok\"}\n"});
  auto opened = open_tun_session(options_, helper_);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->token, "tok");
  const int accepted = accept(listener, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  close(accepted);
  close(listener);
}

// Authorisers are shell scripts standing in for pkexec: they see the staged
// copy, the flag and the uid as arguments.
class AuthorizeTest : public ServiceTest {
 protected:
  void authorizer(const std::string& body) {
    write_file(options_.authorizer, "#!/bin/sh\n" + body, 0755);
  }
};

TEST_F(AuthorizeTest, CancelAndFailureLeaveNoStagingDirectory) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // Status 126 alone means cancelled; 1 and 127 are both failed operations that carry the script's
  // stderr with the surrounding whitespace trimmed, so '  unit failed to start ' becomes "unit
  // failed to start".
  const std::vector<Case> cases = {
      {"cancelled", "exit 126\n", message::kAuthorizationCancelled},
      {"failed", "echo '  unit failed to start ' >&2\nexit 1\n",
       std::string(message::kOperationFailed) + "unit failed to start"},
      {"not authorised", "echo 'Not authorized' >&2\nexit 127\n",
       std::string(message::kOperationFailed) + "Not authorized"},
  };
  for (const Case& c : cases) {
    authorizer(c.body);
    EXPECT_EQ(authorize(options_, helper_, true).error(), c.expected) << c.name;
    EXPECT_FALSE(staging_left()) << c.name;
  }
  fs::remove(options_.authorizer);
  EXPECT_EQ(authorize(options_, helper_, false).error(), message::kCannotOpenAuthorization);
  EXPECT_FALSE(staging_left());
}

TEST_F(AuthorizeTest, StagingFailuresNameTheirStep) {
  // Without the staging parent the first step fails; once it is back, a missing source helper gets
  // past that step and fails at the copy.
  fs::remove_all(root_ / "tmp");
  auto result = authorize(options_, helper_, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(message::kCannotPrepare)) << result.error();
  fs::create_directories(root_ / "tmp");
  result = authorize(options_, root_ / "no-helper", true);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(message::kCannotStage)) << result.error();
  EXPECT_FALSE(staging_left());
}

TEST_F(AuthorizeTest, TheStagedCopyRunsWithFlagAndUid) {
  // A direct run: the authoriser simply executes its arguments, and the
  // staged "helper" records what it was given and what the copy looked like.
  authorizer("exec \"$@\"\n");
  const fs::path log = root_ / "log";
  // The script writes its own mode first and then its path and arguments. The log lies outside the
  // staging folder, so it outlives the clean-up.
  write_file(helper_, "#!/bin/sh\nstat -c %a \"$0\" > '" + log.string() + "'\necho \"$0 $*\" >> '" +
                          log.string() + "'\n",
             0755);
  auto removed = authorize(options_, helper_, false);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, ServiceStatus{});
  const std::string text = read_file(log);
  // The source has mode 0755, so 700 shows that the staged copy gets its own, owner-only mode.
  EXPECT_TRUE(text.starts_with("700\n")) << text;
  EXPECT_NE(text.find((root_ / "tmp/orvalo-service-install-").string()), std::string::npos) << text;
  EXPECT_NE(text.find("/orvalo-core-helper --uninstall-service 1234\n"), std::string::npos) << text;
  EXPECT_FALSE(staging_left());
}

TEST_F(AuthorizeTest, ManageJudgesTheNewStatus) {
  // `exec` replaces the shell with the staged helper, so the helper's exit status, 0 here, becomes
  // the authoriser's.
  authorizer("exec \"$@\"\n");
  // Installing "succeeds" but nothing answers: not ready.
  EXPECT_EQ(manage(options_, helper_, true).error(), message::kNotReady);
  EXPECT_EQ(manage(options_, helper_, false).value(), ServiceStatus{});
  if (geteuid() != 0) return;
  install_fake();
  EXPECT_EQ(manage(options_, helper_, false).error(), message::kStillInstalled);
}

}  // namespace
}  // namespace orvalo::service
