// Latency probes: the cancellation handle and the task a probe runs.
//
// A ProbeTask is copied out of the Runtime under its mutex (Runtime::
// probe_task) and then run on a blocking worker thread without any lock, so a
// test of many seconds never delays session work. A ProbeCancellation is
// shared between the running probe and whoever may cancel it (the probe job
// registry); `cancel` may be called from any thread at any time and unblocks
// a pending read or write on the probe's socket at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/core_settings.h"

namespace orvalo {

class ProbeCancellation {
 public:
  ProbeCancellation() = default;
  ProbeCancellation(const ProbeCancellation&) = delete;
  ProbeCancellation& operator=(const ProbeCancellation&) = delete;
  ~ProbeCancellation();

  bool is_cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Sets the flag (never cleared again) and shuts an attached socket down in
  // both directions. Must not call back into whoever holds the handle.
  void cancel();

  // Keeps a duplicate of the probe's connected socket so `cancel` can shut it
  // down; replaces (and closes) a duplicate stored before. Errors:
  // "测速已取消" (already cancelled), "无法建立测速取消通道". (The handle's
  // mutex guards only a descriptor swap and cannot be left broken, so the
  // "测速状态不可用" case of a damaged lock does not arise here.)
  std::expected<void, std::string> attach(int socket_fd);

  // Shuts down and closes the stored duplicate, if any (the probe's channel
  // does this when it is dropped).
  void detach();

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  int stream_ = -1;  // the duplicate, under mutex_
};

// One node's answer: its delay in milliseconds, or none (shown as a time-out).
using ProbeResult = std::function<void(const std::string& node, std::optional<std::uint64_t> delay)>;

struct ProbeTask {
  std::filesystem::path helper;
  std::string config;          // the validated runtime configuration
  CoreSettings settings;       // as read when the task was made, allow_lan off
  std::vector<std::string> names;  // request order, no repeats

  // Runs the probe: its own helper in probe mode, one "latency" request per
  // name, `on_result` once per probed node in order. A cancelled probe returns
  // success whatever stage it reached; otherwise the first failure's message.
  std::expected<void, std::string> run(ProbeCancellation& cancellation, const ProbeResult& on_result) const;
};

}  // namespace orvalo
