/*
 * Points GNOME's proxy settings at a local port and later puts the former values back, running
 * `gsettings` as a child process for each read and write. `apply` takes the lock, restores a
 * leftover record, saves the current values to the state file and only then changes the desktop;
 * `restore` replays that file and deletes it. The open lock descriptor shows that this object may
 * touch the record, and `restore_locked` relies on its caller to hold it.
 */
#include "sysproxy/system_proxy.h"

#include "util/private_file.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace orvalo::helper {
namespace {

constexpr auto kCallLimit = std::chrono::seconds(5);
// How long `apply` waits for a restore that is still running elsewhere.
constexpr auto kLockWait = std::chrono::seconds(5);
constexpr auto kLockRetry = std::chrono::milliseconds(50);

struct Key {
  const char* schema;
  const char* key;
};

// The keys saved by `apply`, in the order they are restored, and also the list of keys
// `restore_locked` accepts. A key that `apply` changes must be listed here, or it is never put
// back.
constexpr Key kKeys[] = {
    {"org.gnome.system.proxy", "mode"},
    {"org.gnome.system.proxy", "ignore-hosts"},
    {"org.gnome.system.proxy.http", "host"},
    {"org.gnome.system.proxy.http", "port"},
    {"org.gnome.system.proxy.https", "host"},
    {"org.gnome.system.proxy.https", "port"},
    {"org.gnome.system.proxy.socks", "host"},
    {"org.gnome.system.proxy.socks", "port"},
};

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return false;
  }
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    // Without a colon, npos as the length takes the whole remainder. The break below is then
    // needed: npos + 1 wraps to 0 and would remove nothing, looping forever.
    auto dir = rest.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = std::string(dir) + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) {
        return true;
      }
    }
    if (colon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(colon + 1);
  }
  return false;
}

std::filesystem::path lock_file(const std::filesystem::path& state_file) {
  return state_file.parent_path() / "system-proxy.lock";
}

// The lock beside the record, or -1 when it is held elsewhere (after
// `wait`) or cannot be opened.
int take_lock(const std::filesystem::path& state_file, std::chrono::milliseconds wait) {
  // Close-on-exec matters here: a gsettings child that inherited the descriptor would keep the
  // flock alive after this process closed its own.
  int fd = ::open(lock_file(state_file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return -1;
  }
  auto deadline = std::chrono::steady_clock::now() + wait;
  // flock has no timeout, so repeated non-blocking tries stand in for one. With a wait of zero
  // there is still one try.
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return fd;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return -1;
    }
    std::this_thread::sleep_for(kLockRetry);
  }
}

std::string trim_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

// Sends the child's output through a pipe, reads until end of file or the deadline, then reaps the
// child. True means exit code 0 within the limit. Once the child has started, `output` is filled
// even if the result is false.
bool run_gsettings(const std::vector<std::string>& arguments, std::string* output) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate does not inherit close-on-exec, so the child keeps standard output while the
  // original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  std::string program = "gsettings";
  argv.push_back(program.data());
  // argv needs writable pointers; these copies own the text and must stay unchanged until the
  // spawn returns.
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "gsettings", &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed next, since the read loop would otherwise never see end of
  // file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return false;
  }
  std::string collected;
  auto deadline = std::chrono::steady_clock::now() + kCallLimit;
  bool timed_out = false;
  for (;;) {
    // Recomputed each round, so the limit covers the whole call and a child that trickles output
    // cannot extend it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fd{pipe_fds[0], POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    char buffer[4096];
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof(buffer));
    if (n <= 0) {
      break;
    }
    // Past 64 KiB the output is still read but dropped, so the child does not block on a full
    // pipe.
    if (collected.size() < 65536) {
      collected.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(pipe_fds[0]);
  if (timed_out) {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  // Reaps the child, killed or not, so no zombie remains; a signal only restarts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) {
    *output = trim_line(std::move(collected));
  }
  return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SystemProxy::SystemProxy(std::filesystem::path state_file) : state_file_(std::move(state_file)) {}

// Only gives up the lock. The settings are put back by `restore`, which the owner calls first.
SystemProxy::~SystemProxy() { release_lock(); }

void SystemProxy::release_lock() {
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);  // closing drops the flock
    lock_fd_ = -1;
  }
}

std::filesystem::path SystemProxy::default_state_file() {
  std::filesystem::path base;
  // Only absolute paths count. With HOME=/home/u and no XDG_STATE_HOME the result is
  // /home/u/.local/state/orvalo/system-proxy.json; an empty result makes `apply` fail and
  // `restore` do nothing.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    return {};
  }
  return base / "orvalo" / "system-proxy.json";
}

bool SystemProxy::desktop_available() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0' || !on_path("gsettings")) {
    return false;
  }
  std::string mode;
  // Reading a real key shows that the schema is installed and answers, which finding the program
  // alone does not.
  return run_gsettings({"get", "org.gnome.system.proxy", "mode"}, &mode) && !mode.empty();
}

bool SystemProxy::apply(std::uint16_t port) {
  if (state_file_.empty() || !desktop_available()) {
    return false;
  }
  // A repeated `apply` keeps its lock: flock treats a second open of the file as a rival, even in
  // the same process.
  if (lock_fd_ < 0) {
    if (!make_private_dir(state_file_.parent_path())) {
      return false;
    }
    lock_fd_ = take_lock(state_file_, kLockWait);
    if (lock_fd_ < 0) {
      return false;  // another live session holds the desktop proxy
    }
  }
  restore_locked();  // values left by a crashed run come back first
  nlohmann::json saved = nlohmann::json::array();
  for (const auto& key : kKeys) {
    std::string value;
    if (!run_gsettings({"get", key.schema, key.key}, &value)) {
      release_lock();
      return false;
    }
    saved.push_back({{"schema", key.schema}, {"key", key.key}, {"value", value}});
  }
  // The record is on disk before the first change, so a process that dies between two changes
  // leaves something to restore from.
  if (!write_private_file(state_file_, saved.dump())) {
    release_lock();
    return false;
  }
  applied_ = true;
  const std::string port_text = std::to_string(port);
  // `mode` is set last, so the desktop turns to the manual proxy only once every host and port is
  // in place.
  const std::vector<std::vector<std::string>> changes = {
      {"set", "org.gnome.system.proxy.http", "host", "127.0.0.1"},
      {"set", "org.gnome.system.proxy.http", "port", port_text},
      {"set", "org.gnome.system.proxy.https", "host", "127.0.0.1"},
      {"set", "org.gnome.system.proxy.https", "port", port_text},
      {"set", "org.gnome.system.proxy.socks", "host", "127.0.0.1"},
      {"set", "org.gnome.system.proxy.socks", "port", port_text},
      {"set", "org.gnome.system.proxy", "ignore-hosts", "['localhost', '127.0.0.0/8', '::1']"},
      {"set", "org.gnome.system.proxy", "mode", "manual"},
  };
  for (const auto& change : changes) {
    if (!run_gsettings(change, nullptr)) {
      restore();  // also drops the lock
      return false;
    }
  }
  return true;
}

void SystemProxy::restore() {
  applied_ = false;
  if (state_file_.empty()) {
    return;
  }
  if (lock_fd_ >= 0) {
    restore_locked();
    release_lock();
    return;
  }
  std::error_code missing;
  // Checked before locking because `take_lock` creates the lock file. An error while checking
  // counts as no record.
  if (!std::filesystem::exists(state_file_, missing)) {
    return;
  }
  // A record whose lock is held belongs to a live session.
  lock_fd_ = take_lock(state_file_, std::chrono::milliseconds(0));
  if (lock_fd_ < 0) {
    return;
  }
  restore_locked();
  release_lock();
}

void SystemProxy::restore_locked() {
  std::string text;
  // No record is the normal case on a first `apply`. One above 1 MiB is left where it is.
  if (!read_small_file(state_file_, text, 1 << 20)) {
    return;
  }
  if (!desktop_available()) {
    return;  // keep the record until a desktop session can take it back
  }
  // Parsing without exceptions yields a discarded value for broken text; it is no array, so
  // nothing is written and the record is just removed.
  auto saved = nlohmann::json::parse(text, nullptr, false);
  if (saved.is_array()) {
    // The mode comes back first, so the desktop leaves our port before the
    // addresses change.
    for (const auto& entry : saved) {
      if (!entry.is_object() || !entry.contains("schema") || !entry.contains("key") ||
          !entry.contains("value") || !entry["schema"].is_string() || !entry["key"].is_string() ||
          !entry["value"].is_string()) {
        continue;
      }
      auto schema = entry["schema"].get<std::string>();
      auto key = entry["key"].get<std::string>();
      // Only the keys we record are ever written back.
      bool known = false;
      for (const auto& k : kKeys) {
        known = known || (schema == k.schema && key == k.key);
      }
      if (known) {
        // The value goes back as `get` printed it, quotes included, such as 'none', which `set`
        // reads as the same value.
        run_gsettings({"set", schema, key, entry["value"].get<std::string>()}, nullptr);
      }
    }
  }
  // A record that stayed would let a later restore overwrite what the user has changed since.
  std::error_code ignored;
  std::filesystem::remove(state_file_, ignored);
}

}  // namespace orvalo::helper
