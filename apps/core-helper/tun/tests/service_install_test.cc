// The service installed and removed for real, as root, in a temporary root:
// the client's service module drives it with the authoriser replaced by a
// direct run (/usr/bin/env runs its arguments), so the whole road from the
// staged copy to a running, answering service and back is exercised.
// Without systemd as init the installer starts the service itself.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "service/service.h"
#include "tun/service_layout.h"

namespace {

namespace fs = std::filesystem;
using namespace orvalo;

constexpr uid_t kUser = 4242;

class ServiceInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing the service needs root";
    char pattern[] = "/tmp/orvalo-tun-root-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "app");
    helper_ = root_ / "app" / "orvalo-core-helper";
    fs::copy_file(SERVICE_ONLY_HELPER, helper_);
    // The installer, run through the authoriser, inherits this.
    setenv("ORVALO_SERVICE_ROOT", root_.c_str(), 1);
    options_.root = root_;
    options_.uid = kUser;
    options_.authorizer = "/usr/bin/env";
  }
  void TearDown() override {
    if (root_.empty()) return;
    (void)service::authorize(options_, helper_, false);
    unsetenv("ORVALO_SERVICE_ROOT");
    fs::remove_all(root_);
  }

  bool staging_left() const {
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) {
      if (entry.path().filename().string().starts_with("orvalo-service-install-")) return true;
    }
    return false;
  }

  fs::path root_;
  fs::path helper_;
  service::Options options_;
};

TEST_F(ServiceInstallTest, InstallsRunsAndRemovesEverything) {
  auto installed = service::manage(options_, helper_, true);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(*installed, (ServiceStatus{true, true, true, ORVALO_HELPER_VERSION}));
  EXPECT_FALSE(staging_left());

  const auto layout = helper::tun::ServiceLayout{root_, kUser};
  struct stat info {};
  ASSERT_EQ(lstat(layout.socket().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_uid, 0u);
  ASSERT_EQ(lstat(layout.directory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  std::ifstream unit(layout.unit());
  std::string text((std::istreambuf_iterator<char>(unit)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ExecStart=" + layout.binary().string() + " --service 4242\n"), std::string::npos)
      << text;

  // Installing again over a running service replaces it.
  installed = service::manage(options_, helper_, true);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(installed->running);

  // An application update makes the installed copy incompatible.
  {
    std::ofstream(helper_, std::ios::app) << "changed";
  }
  EXPECT_FALSE(service::status(options_, helper_).compatible);
  EXPECT_TRUE(service::status(options_, helper_).running);

  auto removed = service::manage(options_, helper_, false);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, ServiceStatus{});
  for (const fs::path& path : {layout.unit(), layout.binary(), layout.directory(), layout.socket(),
                               layout.pid_file(), root_ / "run" / layout.label()}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  }
  EXPECT_FALSE(staging_left());
}

TEST_F(ServiceInstallTest, CancelledAuthorizationLeavesNothing) {
  options_.authorizer = root_ / "cancel";
  {
    std::ofstream(options_.authorizer) << "#!/bin/sh\nexit 126\n";
  }
  fs::permissions(options_.authorizer, fs::perms::owner_all);
  EXPECT_EQ(service::manage(options_, helper_, true).error(), service::message::kAuthorizationCancelled);
  EXPECT_FALSE(staging_left());
  EXPECT_FALSE(fs::exists(root_ / "usr"));
}

TEST_F(ServiceInstallTest, ServiceAnswersOnlyItsUserAndHandsOutSessions) {
  ASSERT_TRUE(service::manage(options_, helper_, true).has_value());
  const auto layout = helper::tun::ServiceLayout{root_, kUser};

  // Another user connects but never gets an answer.
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", layout.socket().c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
    // The service may already have hung up on us: no SIGPIPE for that.
    (void)!send(fd, "{\"op\":\"status\"}\n", 16, MSG_NOSIGNAL);
    pollfd wait{fd, POLLIN, 0};
    char c;
    _exit(poll(&wait, 1, 3000) > 0 && read(fd, &c, 1) == 1 ? 1 : 0);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(wstatus)) << wstatus;
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "1: answered a foreign user; 4: could not connect";
  close(channel[0]);
  close(channel[1]);

  auto answer = service::rpc(options_, kUser, Json{{"op", "session"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const std::string socket = (*answer)["socket"].get<std::string>();
  EXPECT_TRUE(socket.starts_with("/tmp/orvalo-probe-4242-")) << socket;
  EXPECT_EQ((*answer)["token"].get<std::string>().size(), 32u);
  EXPECT_EQ(service::rpc(options_, kUser, Json{{"op", "nonsense"}}).error(), "Unknown service request");
}

}  // namespace
