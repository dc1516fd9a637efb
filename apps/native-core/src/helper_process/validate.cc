#include "helper_process/validate.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper_process/child.h"

namespace orvalo::helper_process {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

std::expected<void, std::string> validate(const std::filesystem::path& helper,
                                          std::string_view config,
                                          std::chrono::milliseconds limit) {
  auto spawned = Child::spawn(helper, {"--validate"}, Streams{.pipe_stdin = true, .pipe_stderr = true});
  if (!spawned) return std::unexpected(message::kNoValidator);
  Child& child = *spawned;
  if (child.stdin_fd() < 0 || child.stderr_fd() < 0) {
    child.kill();
    return std::unexpected(message::kNoValidateChannel);
  }
  const Clock::time_point deadline = Clock::now() + limit;

  // Feed standard input and drain standard error together, so that a helper
  // that writes much before reading everything cannot deadlock us.
  std::string errors;
  std::string_view pending = config;
  bool input_open = true;
  bool errors_open = true;
  bool write_failed = false;
  bool timed_out = false;
  if (pending.empty()) {
    child.close_stdin();
    input_open = false;
  }
  while (input_open || errors_open) {
    pollfd fds[2];
    nfds_t count = 0;
    if (input_open) fds[count++] = {child.stdin_fd(), POLLOUT, 0};
    if (errors_open) fds[count++] = {child.stderr_fd(), POLLIN, 0};
    const int ready = ::poll(fds, count, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (input_open && fds[i].fd == child.stdin_fd()) {
        const ssize_t sent = ::send(child.stdin_fd(), pending.data(),
                                    std::min<std::size_t>(pending.size(), 64 * 1024),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (sent < 0) {
          write_failed = true;
          pending = {};
        } else {
          pending.remove_prefix(static_cast<std::size_t>(sent));
        }
        if (pending.empty()) {
          child.close_stdin();
          input_open = false;
        }
      } else if (errors_open) {
        char chunk[4096];
        const ssize_t got = ::read(child.stderr_fd(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          errors_open = false;
        } else if (errors.size() < kMaxValidateStderr) {
          errors.append(chunk, std::min<std::size_t>(static_cast<std::size_t>(got),
                                                     kMaxValidateStderr - errors.size()));
        }
      }
    }
  }

  std::optional<int> status;
  if (!timed_out) status = child.wait_for(std::chrono::milliseconds(remaining_ms(deadline)));
  if (!status) {
    child.kill();
    return std::unexpected(message::kValidateTimedOut);
  }
  if (write_failed) return std::unexpected(message::kCannotSubmit);
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  if (errors.find(message::kHelperTimeoutMarker) != std::string::npos) {
    return std::unexpected(message::kValidateTimedOut);
  }
  return std::unexpected(message::kValidateFailed);
}

}  // namespace orvalo::helper_process
