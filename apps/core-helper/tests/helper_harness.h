// Test support for the helper's integration tests: starting the real helper
// binary (and the peers microsocks and tinyproxy) as child processes, a
// control-channel client, a small loopback HTTP server, and curl runs. All
// servers bind 127.0.0.1 on ephemeral ports; every wait is bounded.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvalo::helper::testing {

std::string random_hex();
std::filesystem::path make_temp_dir();

// A port that was free a moment ago (for peers that cannot bind port 0).
std::uint16_t free_port();
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit);

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end (killed after `limit`), feeding `input`.
RunResult run(const std::vector<std::string>& argv, const std::string& input = {},
              const std::map<std::string, std::string>& env = {},
              std::chrono::milliseconds limit = std::chrono::seconds(30));

class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        const std::filesystem::path& cwd = {});
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  // Exit code once exited within `limit`; nothing if still running.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  void signal(int number);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class ControlClient {
 public:
  ControlClient() = default;
  ControlClient(ControlClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~ControlClient();
  bool connect(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool send_raw(const std::string& bytes);
  std::optional<nlohmann::json> read_line();
  std::optional<nlohmann::json> request(const nlohmann::json& value);
  void close();

 private:
  int fd_ = -1;
  std::string buffer_;
};

// Answers every request on its own connection thread:
//   /generate_204  204, keeps the connection for further requests
//   /hold          headers only, then holds the connection until it closes
//   anything else  200 with body "hello <path>" and Connection: close
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  int requests() const { return requests_.load(); }

 private:
  void serve(int fd);
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::vector<int> client_fds_;
};

// A running helper after a successful start.
struct HelperSession {
  Child process;
  std::string socket;
  std::string token;
  ControlClient control;
  nlohmann::json start_answer;
  std::uint16_t port = 0;
};

struct HelperOptions {
  std::string mode = "--user";
  std::string group;
  std::string node;
  std::string proxy_mode = "rule";
  bool system_proxy = false;
  nlohmann::json settings = nlohmann::json::object();
  std::map<std::string, std::string> env;
  std::filesystem::path cwd;
};

std::string helper_path();
std::string socket_path();

// Starts the helper and sends "start"; the answer is in start_answer (a
// refusal leaves `port` 0).
HelperSession start_helper(const std::string& config, const HelperOptions& options = {});

// curl through a proxy URL; returns "<code>\n<body>".
RunResult curl(const std::vector<std::string>& arguments);

}  // namespace orvalo::helper::testing
