// A node that never answers: a loopback TCP listener that accepts every
// connection and holds it, silent, until the peer hangs up (so a killed
// client's connections close here too). Binds port 0; the destructor joins
// its thread and closes what it still holds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace orvalo::fault {

class SilentNode {
 public:
  SilentNode() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentNode() {
    stop_.store(true);
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void serve() {
    while (!stop_.load()) {
      std::vector<pollfd> watched{{fd_, POLLIN, 0}};
      for (int fd : held_) watched.push_back({fd, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
      for (std::size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].revents == 0) continue;
        char byte[512];
        if (::recv(watched[i].fd, byte, sizeof byte, 0) <= 0) {
          ::close(watched[i].fd);
          std::erase(held_, watched[i].fd);
        }
      }
      if (watched[0].revents != 0) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          held_.push_back(client);
          ++accepted_;
        }
      }
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;  // only the serving thread touches it until the join
  std::thread thread_;
};

}  // namespace orvalo::fault
