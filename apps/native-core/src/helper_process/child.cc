/*
 * Starts a program with posix_spawn, keeps the parent's ends of its optional stdin and stderr
 * channels, and lets callers wait for it or kill it. A detached thread per process collects the
 * exit status and publishes it in a State shared with the Child handle. That state's mutex orders
 * reaping against kill(), while the descriptors belong to the handle alone and move with it.
 */
#include "helper_process/child.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvalo::helper_process {

// Owned jointly by the handle and the reaper thread, so it outlives whichever finishes first.
// status means something only once exited is true.
struct Child::State {
  pid_t pid = -1;
  mutable std::mutex mutex;
  mutable std::condition_variable exited_cv;
  bool exited = false;
  int status = 0;
};

namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

std::expected<Child, std::string> Child::spawn(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               Streams streams,
                                               const std::vector<std::string>& environment) {
  int stdin_pair[2] = {-1, -1};   // [0] ours, [1] the child's
  int stderr_pipe[2] = {-1, -1};  // [0] ours (read), [1] the child's
  auto cleanup = [&] {
    for (int* fd : {&stdin_pair[0], &stdin_pair[1], &stderr_pipe[0], &stderr_pipe[1]}) close_fd(*fd);
  };
  if (streams.pipe_stdin &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stdin_pair) != 0) {
    // The text is taken before cleanup(), whose close calls may change errno.
    std::string reason = std::strerror(errno);
    cleanup();
    return std::unexpected(reason);
  }
  if (streams.pipe_stderr && ::pipe2(stderr_pipe, O_CLOEXEC) != 0) {
    std::string reason = std::strerror(errno);
    cleanup();
    return std::unexpected(reason);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams.pipe_stdin) {
    posix_spawn_file_actions_adddup2(&actions, stdin_pair[1], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (streams.pipe_stderr) {
    posix_spawn_file_actions_adddup2(&actions, stderr_pipe[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Must stay the last action: it also closes the pair and pipe ends that the dup2 actions above
  // copy from.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with default signal handling and an empty mask, whatever
  // the application set for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // exec resets caught signals by itself, but ignored ones would stay ignored in the child.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program_text = program.string();
  std::vector<char*> argv;
  argv.push_back(program_text.data());
  // argv points into these strings, so the vector must not grow or go away before posix_spawn
  // returns.
  std::vector<std::string> arg_copies = args;
  for (std::string& arg : arg_copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment_copies = environment;
  std::vector<char*> envp;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    // Compares names including the '=': an added "PATH=/x" drops an inherited "PATH=/bin" but
    // keeps "PATHS=1". An added entry without '=' replaces nothing.
    const auto replaced = [&](const std::string& added) {
      const auto name_end = added.find('=');
      return name_end != std::string::npos && inherited.size() > name_end &&
             inherited.substr(0, name_end + 1) == std::string_view(added).substr(0, name_end + 1);
    };
    if (std::none_of(environment_copies.begin(), environment_copies.end(), replaced)) {
      envp.push_back(*entry);
    }
  }
  for (std::string& added : environment_copies) envp.push_back(added.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself, hence strerror(rc) below and not errno.
  const int rc =
      ::posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop its copies of the child's ends, or reading stderr would never reach end
  // of file after the child exits.
  close_fd(stdin_pair[1]);
  close_fd(stderr_pipe[1]);
  if (rc != 0) {
    cleanup();
    return std::unexpected(std::string(std::strerror(rc)));
  }

  // The reaper: waits without reaping, marks the exit under the mutex, then
  // reaps. Until the mark is set the process id cannot be reused, so kill()
  // never signals a stranger.
  auto state = std::make_shared<State>();
  state->pid = pid;
  std::thread([state] {
    siginfo_t info{};
    // WNOWAIT leaves the zombie in place, and this long wait runs without the mutex so that kill()
    // and has_exited() are not blocked for the child's lifetime.
    while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    int status = 0;
    {
      // Reaping and marking share one lock, so kill() sees either a pid still reserved by the
      // process or exited already true.
      std::lock_guard lock(state->mutex);
      while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
      }
      state->status = status;
      state->exited = true;
    }
    state->exited_cv.notify_all();
  }).detach();

  Child child(std::move(state));
  child.stdin_fd_ = std::exchange(stdin_pair[0], -1);
  child.stderr_fd_ = std::exchange(stderr_pipe[0], -1);
  return child;
}

Child::Child(Child&& other) noexcept
    : state_(std::move(other.state_)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)) {}

// Only this handle's old streams are closed; a process it held before keeps running and is still
// reaped by its own thread.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    close_streams();
    state_ = std::move(other.state_);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

Child::~Child() { close_streams(); }

void Child::close_streams() {
  close_fd(stdin_fd_);
  close_fd(stderr_fd_);
}

void Child::close_stdin() { close_fd(stdin_fd_); }

// The number is still returned after the exit, when the system may have reused it, so signals
// should go through kill().
pid_t Child::pid() const { return state_ ? state_->pid : -1; }

bool Child::has_exited() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->exited;
}

// Returns the raw wait status, so exit code 3 arrives as 768 and needs WEXITSTATUS. An empty
// result means the limit passed or the handle was moved from.
std::optional<int> Child::wait_for(std::chrono::milliseconds limit) const {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  if (!state_->exited_cv.wait_for(lock, limit, [&] { return state_->exited; })) return std::nullopt;
  return state_->status;
}

// Does not wait for the end; wait_for() tells when the process has been reaped.
void Child::kill() const {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (!state_->exited) ::kill(state_->pid, SIGKILL);
}

}  // namespace orvalo::helper_process
