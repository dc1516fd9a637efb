// Local web pages against the helper. Proxy cores of this kind are driven
// over an HTTP controller port that any page in the user's browser can reach;
// ours is driven only over its private socket. Whatever the configuration
// says about a controller, a session opens no listener but its proxy port,
// and that one only on loopback unless the user allowed the LAN.
#include "helper_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace orvalo::helper::testing {
namespace {

// The local addresses (hex "ADDR:PORT" as the kernel lists them) of every
// listening TCP socket the process `pid` holds.
std::set<std::string> listeners_of(pid_t pid) {
  std::set<std::string> inodes;
  const auto fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fd_dir, error)) {
    auto target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::string> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && inodes.contains(inode)) found.insert(local);  // 0A: LISTEN
    }
  }
  return found;
}

std::string hex_port(std::uint16_t port) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", port);
  return text;
}

bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TEST(ControllerPort, ASessionListensOnItsProxyPortOnlyAndOnlyOnLoopback) {
  const std::uint16_t controller = free_port();
  const std::string config =
      "proxies: []\nproxy-groups: [{name: Orvalo, type: select, proxies: [DIRECT]}]\n"
      "rules: ['MATCH,Orvalo']\nmixed-port: 0\nmode: rule\nallow-lan: true\nbind-address: '*'\n"
      "external-controller: 127.0.0.1:" + std::to_string(controller) + "\nsecret: ''\n";
  for (const char* mode : {"--user", "--api"}) {
    HelperOptions options;
    options.mode = mode;
    options.group = "Orvalo";
    options.node = "DIRECT";
    auto session = start_helper(config, options);
    ASSERT_NE(session.port, 0) << mode << ": " << session.start_answer.dump();
    EXPECT_FALSE(accepts(controller)) << mode << ": a controller port was opened";
    const auto listening = listeners_of(session.process.pid());
    // 0100007F is 127.0.0.1 as the kernel writes it.
    EXPECT_EQ(listening, std::set<std::string>{"0100007F:" + hex_port(session.port)})
        << mode << ": the configuration's allow-lan and bind-address are the client's to decide";
  }
}

}  // namespace
}  // namespace orvalo::helper::testing
