// What a fault may leave behind in this test process: open descriptors
// (/proc/self/fd) and child processes (entries of /proc whose parent is us),
// and helper socket files. A `Resources` taken before the fault is compared
// with the state after it; since helpers are reaped by their own threads a
// moment after they exit, the comparison waits up to 10 s for the counts to
// come back down before it reports.
#pragma once

#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvalo::fault {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The error of a result, or "" when it succeeded.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

inline std::size_t open_descriptors() {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++count;
  }
  return count > 0 ? count - 1 : 0;  // the iterator's own descriptor
}

// What each open descriptor refers to, for the failure message.
inline std::string describe_descriptors() {
  std::string out;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code link_error;
    out += it->path().filename().string() + " -> " + fs::read_symlink(it->path(), link_error).string() + "\n";
  }
  return out;
}

// The fields of /proc/PID/stat after the command name.
inline std::vector<std::string> stat_fields(const fs::path& stat_file) {
  std::ifstream in(stat_file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;  // [0] state, [1] parent
}

inline std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// Children of `parent` (zombies included: an unreaped child is a leak too).
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto fields = stat_fields(it->path() / "stat");
    if (fields.size() > 1 && fields[1] == std::to_string(parent)) found.push_back(std::stoi(name));
  }
  return found;
}

// Children of `parent` whose command line contains `needle`.
inline std::vector<pid_t> children_with(pid_t parent, const std::string& needle) {
  std::vector<pid_t> found;
  for (pid_t pid : children_of(parent)) {
    if (command_line(pid).find(needle) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Waits up to `limit` for a child of `parent` whose command line contains
// `needle`; -1 when none appeared.
inline pid_t wait_for_child(pid_t parent, const std::string& needle,
                            std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto found = children_with(parent, needle);
    if (!found.empty()) return found.front();
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

inline bool process_gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

inline bool wait_gone(pid_t pid, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  return process_gone(pid);
}

struct Resources {
  std::size_t descriptors = 0;
  std::size_t children = 0;

  static Resources now() { return {open_descriptors(), children_of(::getpid()).size()}; }
};

// Fails the test when more descriptors or children remain than at `before`.
inline void expect_nothing_leaked(const Resources& before, const std::string& where) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  Resources after = Resources::now();
  while ((after.descriptors > before.descriptors || after.children > before.children) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    after = Resources::now();
  }
  EXPECT_LE(after.descriptors, before.descriptors) << where << ": descriptors leaked; open now:\n"
                                                   << describe_descriptors();
  EXPECT_LE(after.children, before.children) << where << ": child processes left";
}

}  // namespace orvalo::fault
