// A child process that is never left unreaped.
//
// `Child::spawn` starts a program and at once hands its process id to a
// detached reaper thread that waits for the exit. The Child object is only a
// handle on that shared state: it may be dropped at any time (the reaper
// keeps waiting), asked whether the process has exited, waited for with a
// time limit, or told to kill the process. Killing is safe against process-id
// reuse: the reaper first waits without reaping, marks the exit under a mutex
// and only then reaps, and `kill` signals only while the mark is not set.
//
// Streams: each standard stream is discarded (/dev/null) unless piped. A
// piped standard input is one end of a socket pair, so writing to a child
// that has gone away fails with an error instead of raising SIGPIPE. Piped
// file descriptors belong to the Child and are closed with it. No other
// descriptor of this process reaches the child.
//
// Thread-safe: the handle's methods may be called from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvalo::helper_process {

struct Streams {
  bool pipe_stdin = false;
  bool pipe_stderr = false;
};

class Child {
 public:
  // Starts `program` with `args` (argv[1..]), the current environment plus
  // `environment` ("NAME=value" entries, replacing variables of the same
  // name) and the current working directory. The error is the system's reason.
  static std::expected<Child, std::string> spawn(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 Streams streams = {},
                                                 const std::vector<std::string>& environment = {});

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  pid_t pid() const;
  bool has_exited() const;

  // Blocks until the process has exited or `limit` has passed; the wait
  // status (as from waitpid) when it exited.
  std::optional<int> wait_for(std::chrono::milliseconds limit) const;

  // SIGKILL, unless the process has already exited.
  void kill() const;

  // Piped descriptors (-1 when not piped). close_stdin() ends the child's input.
  int stdin_fd() const { return stdin_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void close_stdin();

 private:
  struct State;
  explicit Child(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void close_streams();

  std::shared_ptr<State> state_;
  int stdin_fd_ = -1;
  int stderr_fd_ = -1;
};

}  // namespace orvalo::helper_process
