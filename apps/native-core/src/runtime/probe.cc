/*
 * Lets another thread break off a running probe: run hands the latency module three hooks over the
 * cancellation handle, which keeps its own duplicate of the probe's socket for cancel to shut
 * down.
 */
#include "runtime/probe.h"

#include "latency/probe_run.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvalo {

ProbeCancellation::~ProbeCancellation() { detach(); }

void ProbeCancellation::cancel() {
  // The flag is set before the lock is taken and attach tests it under the lock, so either attach
  // sees the cancellation or the shutdown here finds the stored socket.
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (stream_ >= 0) ::shutdown(stream_, SHUT_RDWR);
}

std::expected<void, std::string> ProbeCancellation::attach(int socket_fd) {
  std::lock_guard lock(mutex_);
  if (is_cancelled()) return std::unexpected("测速已取消");
  // Shutdown acts on the shared socket, while the duplicate's number stays valid after the probe
  // closes its own.
  const int duplicate = ::fcntl(socket_fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return std::unexpected("无法建立测速取消通道");
  if (stream_ >= 0) ::close(stream_);
  stream_ = duplicate;
  return {};
}

void ProbeCancellation::detach() {
  std::lock_guard lock(mutex_);
  if (stream_ >= 0) {
    ::shutdown(stream_, SHUT_RDWR);
    ::close(stream_);
    stream_ = -1;
  }
}

std::expected<void, std::string> ProbeTask::run(ProbeCancellation& cancellation,
                                                const ProbeResult& on_result) const {
  const latency::ProbeInput input{helper, config, to_json(settings), names};
  const latency::CancellationHooks hooks{
      [&cancellation] { return cancellation.is_cancelled(); },
      [&cancellation](int socket_fd) { return cancellation.attach(socket_fd); },
      [&cancellation] { cancellation.detach(); },
  };
  return latency::run_probe(input, hooks, on_result);
}

}  // namespace orvalo
