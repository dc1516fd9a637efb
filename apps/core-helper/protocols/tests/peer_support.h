// Test support for the interop tests: temporary directories, free loopback
// ports, real peer processes started from generated configuration files, and
// loopback echo servers that play the target. Everything binds 127.0.0.1 only
// and every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalo::protocols::testing_support {

// Tries the fixed directories in order and returns the first path this user may execute, or an
// empty string when there is none. PATH is not consulted. The full path matters because
// PeerProcess starts its program with execv, which does no search.
inline std::string find_binary(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalo-protocols-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& content) const {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before chmod and before a peer is given its path.
    std::ofstream(file(name)) << content;
    chmod(file(name).c_str(), 0600);
    return file(name);
  }

 private:
  std::filesystem::path path_;
};

// A port free for both TCP and UDP on 127.0.0.1 at the time of the call.
inline std::uint16_t free_port() {
  // The kernel picks a TCP port because port 0 is asked for, then the same number is tried for
  // UDP. If UDP is taken, another port is tried, up to 50 times; 0 means none was found.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    // The TCP socket is still open here, so its number stays reserved while UDP is tested. Both
    // are closed before returning so that the peer can bind the port.
    const bool udp_free = bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(udp);
    close(tcp);
    if (udp_free) return ntohs(addr.sin_port);
  }
  return 0;
}

inline bool port_accepts(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A successful probe is a real connection closed at once, so the peer sees a client that sends
  // nothing.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A peer server run for one test; stopped (SIGTERM, then SIGKILL) and reaped
// when the object goes away.
class PeerProcess {
 public:
  // The child sends its stdout and stderr to the log file, takes stdin from /dev/null and then
  // becomes the program in argv[0]. The parent returns straight away, so call wait_listening
  // before connecting.
  PeerProcess(const std::vector<std::string>& argv, const std::string& log_path) : log_(log_path) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      // execv finds the end of the argument list by this null pointer.
      args.push_back(nullptr);
      execv(args[0], args.data());
      // Reached only when execv fails. _exit leaves without running the exit handlers and stream
      // flushes copied from the test process.
      _exit(127);
    }
  }
  ~PeerProcess() {
    // A failed fork leaves -1 here, and kill with -1 would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Gives the peer 50 checks of 20 ms, about one second, to end by itself. WNOHANG makes waitpid
    // return at once while it still runs.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait ends, and it reaps the child so that no zombie
    // remains.
    waitpid(pid_, nullptr, 0);
  }
  // Waits (at most 10 s) until every port accepts TCP connections.
  bool wait_listening(const std::vector<std::uint16_t>& ports) const {
    // One deadline covers the whole list, so three ports still get 10 s together. The probe is
    // TCP, so a port served only over UDP must not be listed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (std::uint16_t port : ports) {
      while (!port_accepts(port)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return true;
  }
  std::string log() const {
    // Reads the file afresh on each call, so output written so far is seen even while the peer
    // runs. A file that cannot be opened gives an empty string.
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// Echoes every TCP connection on 127.0.0.1 until the client ends it.
class EchoServer {
 public:
  EchoServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads back the number that port() returns.
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns.
    listen(listener_, 64);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~EchoServer() {
    stop_ = true;
    // The acceptor is joined first because it is the thread that adds to workers_. Only then can
    // the list be walked without it growing.
    acceptor_.join();
    for (auto& t : workers_) t.join();
    close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms limit lets the loop notice stop_ even when no client comes.
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      // Each connection gets its own thread, which owns fd and closes it when echo ends.
      workers_.emplace_back([this, fd] { echo(fd); });
    }
  }
  void echo(int fd) {
    std::vector<char> buffer(65536);
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      // Zero means the client has finished sending, and a negative value is a read error.
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        // write may take only part of the data: with 1000 bytes read and 600 written, the next
        // pass sends the remaining 400 from offset 600.
        const ssize_t w = write(fd, buffer.data() + off, n - off);
        if (w <= 0) break;
        off += w;
      }
    }
    close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the destructor sets it while the acceptor and worker threads read it.
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// Answers every UDP datagram with the same bytes.
class UdpEchoServer {
 public:
  UdpEchoServer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      std::vector<char> buffer(65536);
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        sockaddr_in from{};
        // recvfrom both reads and writes this length, so it is reset for each datagram.
        socklen_t flen = sizeof from;
        const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
        // The reply goes to the sender's own address. Errors and empty datagrams get no answer.
        if (n > 0) sendto(fd_, buffer.data(), n, 0, reinterpret_cast<sockaddr*>(&from), flen);
      }
    });
  }
  ~UdpEchoServer() {
    stop_ = true;
    // The thread must end before fd_ is closed, since it polls and reads that descriptor.
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A self-signed certificate for "localhost" and 127.0.0.1, made with the
// openssl command; returns false when it is missing.
inline bool make_certificate(const TempDir& dir) {
  // Writes key.pem and cert.pem into dir, unencrypted (-nodes) so that a peer can load the key
  // without a passphrase. The subjectAltName covers both the name and the address, as clients
  // check it when verifying the host.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
      " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
      " -keyout '" + dir.file("key.pem") + "' -out '" + dir.file("cert.pem") + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace orvalo::protocols::testing_support
