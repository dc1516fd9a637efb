// Drives `app --stdio` for end-to-end tests: one JSON command per line in,
// answers (paired by id) and events out. Also starts side processes
// (microsocks) with the same care: every child is killed and waited for.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace orvalo::e2e {

using nlohmann::json;
using namespace std::chrono_literals;

// A child with optional stdin/stdout pipes; killed and reaped on destruction.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
          const std::filesystem::path& cwd, bool pipes) {
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipes) {
      ::pipe2(in_pipe, O_CLOEXEC);
      ::pipe2(out_pipe, O_CLOEXEC);
      posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The given variables replace inherited ones of the same name: getenv
    // returns the first match, so an inherited value would otherwise win.
    std::vector<std::string> env_strings;
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      bool replaced = false;
      for (const auto& given : extra_env) replaced = replaced || name_of(given) == name_of(entry);
      if (!replaced) env_strings.push_back(entry);
    }
    for (const auto& e : extra_env) env_strings.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argvp;
    for (auto& a : args) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    if (::posix_spawn(&pid_, argvp[0], &actions, nullptr, argvp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipes) {
      ::close(in_pipe[0]);
      ::close(out_pipe[1]);
      in_ = in_pipe[1];
      out_ = out_pipe[0];
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    close_input();
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int input() const { return in_; }
  int output() const { return out_; }
  void close_input() {
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
    }
  }
  // The exit status when the process ends within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    if (exit_status_) return exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = status;
        return status;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::optional<int> exit_status_;
};

// The application on standard input and output.
class AppDriver {
 public:
  AppDriver(const std::filesystem::path& app, const std::vector<std::string>& env,
            const std::filesystem::path& cwd)
      : process_({app.string(), "--stdio"}, env, cwd, true) {
    reader_ = std::thread([this] { read_loop(); });
  }
  ~AppDriver() {
    process_.close_input();
    process_.wait(20s);
    if (reader_.joinable()) reader_.join();
  }

  // Sends a command and waits for its answer ({"ok": ...} or {"error": ...}).
  json command(const std::string& name, const json& args, std::chrono::milliseconds limit = 60s) {
    const int id = ++next_id_;
    json line = {{"command", name}, {"args", args}, {"id", id}};
    const std::string text = line.dump() + "\n";
    if (::write(process_.input(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      return json{{"error", "write to app failed"}};
    }
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return answers_.contains(id) || closed_; })) {
      return json{{"error", "no answer in time"}};
    }
    if (!answers_.contains(id)) return json{{"error", "app closed its output"}};
    return answers_[id];
  }

  json core(const std::string& op, const json& args = nullptr, std::chrono::milliseconds limit = 60s) {
    return command("core_action", json{{"op", op}, {"args", args}}, limit);
  }

  pid_t pid() const { return process_.pid(); }

  std::vector<json> events(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& e : events_) {
      if (e.value("event", "") == name) out.push_back(e["payload"]);
    }
    return out;
  }

  // Ends input and waits for the orderly exit.
  std::optional<int> finish(std::chrono::milliseconds limit = 30s) {
    process_.close_input();
    return process_.wait(limit);
  }

 private:
  void read_loop() {
    std::string pending;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(process_.output(), chunk, sizeof(chunk));
      if (n <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t feed; (feed = pending.find('\n')) != std::string::npos;) {
        json message = json::parse(pending.substr(0, feed), nullptr, false);
        pending.erase(0, feed + 1);
        std::lock_guard lock(mutex_);
        if (message.is_object() && message.contains("event")) {
          events_.push_back(std::move(message));
        } else if (message.is_object() && message.contains("id") && message["id"].is_number()) {
          answers_[message["id"].get<int>()] = message;
        }
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  Process process_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, json> answers_;
  std::vector<json> events_;
  bool closed_ = false;
  int next_id_ = 0;
};

}  // namespace orvalo::e2e
