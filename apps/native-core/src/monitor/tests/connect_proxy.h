// A tiny HTTP CONNECT proxy on 127.0.0.1 for the diagnostics tests: it
// tunnels only to loopback ports and counts the tunnels it opened.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalo::monitor::test {

// One thread accepts connections and each connection gets its own thread, kept in tunnels_ until
// the destructor joins it. The stop_ pipe wakes the threads that wait in poll.
class ConnectProxy {
 public:
  ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 16);
    // No port was set before bind, so the kernel picked a free one; getsockname reads it back.
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::pipe2(stop_, O_CLOEXEC);
    // Started last, because accept_loop uses the listener and the pipe at once.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~ConnectProxy() {
    ::write(stop_[1], "x", 1);
    // The byte written above is never read, so the pipe stays readable for accept_loop and for
    // every pump. The acceptor is joined first: after that no new thread can be added to tunnels_.
    acceptor_.join();
    std::vector<std::thread> tunnels;
    {
      std::lock_guard lock(mutex_);
      tunnels.swap(tunnels_);
    }
    for (auto& t : tunnels) t.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  std::uint16_t port() const { return port_; }
  int tunnels_opened() const { return opened_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Checked before accepting, so a pending connection does not delay the stop.
      if (fds[1].revents != 0) return;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      tunnels_.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    std::string head;
    char c;
    // Reads one byte at a time to stop exactly after the blank line; bytes beyond it belong to the
    // tunnel and must stay in the socket for pump. The head is limited to 8192 bytes.
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos &&
           ::read(client, &c, 1) == 1) {
      head.push_back(c);
    }
    // "CONNECT 127.0.0.1:PORT HTTP/1.1" or "CONNECT localhost:PORT ..."
    int target_port = 0;
    for (const char* host : {"CONNECT 127.0.0.1:", "CONNECT localhost:"}) {
      // atoi stops at the space after the port: "CONNECT localhost:4433 HTTP/1.1" gives 4433.
      // Another host leaves 0 and gets the 502.
      if (head.rfind(host, 0) == 0) target_port = std::atoi(head.c_str() + std::strlen(host));
    }
    const int upstream = target_port > 0 ? connect_loopback(target_port) : -1;
    if (upstream < 0) {
      const char* refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      ::send(client, refusal, std::strlen(refusal), MSG_NOSIGNAL);
      ::close(client);
      return;
    }
    // Counted before the 200 is sent, so a client that has seen the reply finds its tunnel in
    // tunnels_opened().
    ++opened_;
    const char* established = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(client, established, std::strlen(established), MSG_NOSIGNAL);
    pump(client, upstream);
    ::close(upstream);
    ::close(client);
  }

  // The caller owns the returned descriptor; on a failed connect it is closed here and -1
  // returned.
  static int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Copies bytes both ways until either side closes or fails, or the stop pipe becomes readable.
  // The caller closes both sockets.
  void pump(int a, int b) {
    char buffer[16384];
    for (;;) {
      pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents != 0) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
        if (n <= 0) return;
        // The two sockets sit at indexes 0 and 1, so 1 - i is the opposite side.
        if (::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  // Atomic because tunnel threads increment it while the test reads it.
  std::atomic<int> opened_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> tunnels_;
};

// Accepts TCP connections and never says a word: a target that never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 16);  // the kernel completes handshakes; nobody reads
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // The socket stays open until here, since connections to a closed port would be refused instead
  // of left waiting.
  ~SilentListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace orvalo::monitor::test
