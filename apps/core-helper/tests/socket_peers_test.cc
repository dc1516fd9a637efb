// Other users against the helper's control socket, in each of its roles
// (--user, --probe, --api). The clients here really run as other users: a
// forked child drops to that uid before it connects (the tests run as root;
// without root they are skipped). The helper must start a session only for
// the user it was started for, and a stranger must neither start one nor end
// the helper.
#include "helper_harness.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace orvalo::helper::testing {
namespace {

constexpr uid_t kClientUid = 65534;   // the user the helper serves
constexpr uid_t kStrangerUid = 65533;  // another local user

const char* kDirectConfig = R"(
proxies: []
proxy-groups:
  - {name: Orvalo, type: select, proxies: [DIRECT]}
rules:
  - MATCH,Orvalo
mixed-port: 0
mode: rule
)";

std::string start_line(const std::string& token) {
  nlohmann::json request = {{"op", "start"},   {"token", token}, {"config", kDirectConfig},
                            {"group", "Orvalo"}, {"node", "DIRECT"}, {"mode", "rule"},
                            {"tun", false},      {"system_proxy", false},
                            {"settings", nlohmann::json::object()}};
  return request.dump() + "\n";
}

struct PeerResult {
  bool connected = false;
  std::string answer;  // the first line the helper wrote, if any
};

// Connects to `socket` as `uid` in a forked child, sends `line` and reads one
// answer line (at most 10 s). The child reports back through a pipe.
PeerResult talk_as(uid_t uid, const std::string& socket, const std::string& line) {
  int report[2];
  EXPECT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) _exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      (void)!::write(report[1], "C", 1);
      _exit(0);
    }
    (void)!::write(report[1], "A", 1);
    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (;;) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 10000) <= 0) break;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      (void)!::write(report[1], buffer, static_cast<std::size_t>(got));
      if (std::memchr(buffer, '\n', static_cast<std::size_t>(got)) != nullptr) break;
    }
    _exit(0);
  }
  ::close(report[1]);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(report[0], buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client could not become uid " << uid;
  PeerResult result;
  result.connected = !bytes.empty() && bytes[0] == 'A';
  if (result.connected) result.answer = bytes.substr(1, bytes.find('\n') == std::string::npos ? std::string::npos : bytes.find('\n') - 1);
  return result;
}

std::string error_of(const std::string& answer) {
  auto value = nlohmann::json::parse(answer, nullptr, false);
  if (value.is_object() && value.contains("error") && value["error"].is_string()) {
    return value["error"].get<std::string>();
  }
  return {};
}

class SocketPeers : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run clients as other users";
  }
};

// The helper serves root: another user cannot even open the socket (it is
// 0600 and root's), and root still starts the session afterwards.
TEST_P(SocketPeers, AnotherUserCannotReachARootHelper) {
  const std::string socket = socket_path();
  const std::string token = random_hex();
  Child helper({helper_path(), "0", socket, token, GetParam()});
  ControlClient owner;
  ASSERT_TRUE(owner.connect(socket));  // waits until it listens

  auto stranger = talk_as(kClientUid, socket, start_line(token));
  EXPECT_FALSE(stranger.connected) << GetParam() << " answered: " << stranger.answer;
  EXPECT_FALSE(helper.wait_exit(std::chrono::milliseconds(100)).has_value());

  auto answer = owner.request(nlohmann::json::parse(start_line(token)));
  ASSERT_TRUE(answer.has_value()) << GetParam();
  EXPECT_EQ(error_of(answer->dump()), "") << answer->dump();
  EXPECT_EQ((*answer)["ok"], true) << answer->dump();
}

// The helper serves an ordinary user: a third user cannot open the socket,
// root (who can open any socket) is refused by the peer check even with the
// right token, and the user it serves then starts the session.
TEST_P(SocketPeers, OnlyTheServedUserStartsASession) {
  const std::string socket = socket_path();
  const std::string token = random_hex();
  Child helper({helper_path(), std::to_string(kClientUid), socket, token, GetParam()});
  {
    ControlClient probe;
    ASSERT_TRUE(probe.connect(socket));  // waits until it listens; refused later
  }

  auto stranger = talk_as(kStrangerUid, socket, start_line(token));
  EXPECT_FALSE(stranger.connected) << GetParam() << " answered: " << stranger.answer;

  ControlClient root;
  ASSERT_TRUE(root.connect(socket));
  // The refusal comes before the helper reads a byte, so it is read first: a
  // request sent after it could meet an already closed connection.
  auto refused = root.read_line();
  ASSERT_TRUE(refused.has_value()) << GetParam();
  EXPECT_NE(error_of(refused->dump()).find("用户"), std::string::npos) << refused->dump();
  root.close();
  EXPECT_FALSE(helper.wait_exit(std::chrono::milliseconds(100)).has_value()) << "a stranger ended it";

  auto wrong_token = talk_as(kClientUid, socket, start_line(random_hex()));
  ASSERT_TRUE(wrong_token.connected) << GetParam();
  EXPECT_NE(error_of(wrong_token.answer), "") << wrong_token.answer;
  EXPECT_EQ(wrong_token.answer.find("\"ok\":true"), std::string::npos) << wrong_token.answer;

  auto served = talk_as(kClientUid, socket, start_line(token));
  ASSERT_TRUE(served.connected) << GetParam();
  EXPECT_EQ(error_of(served.answer), "") << served.answer;
  EXPECT_NE(served.answer.find("\"ok\":true"), std::string::npos) << served.answer;
}

INSTANTIATE_TEST_SUITE_P(Roles, SocketPeers, ::testing::Values("--user", "--probe", "--api"),
                         [](const auto& info) { return std::string(info.param + 2); });

}  // namespace
}  // namespace orvalo::helper::testing
