// ProbeJobs: the registry of the one latency test that runs at a time.
//
// It hands out and remembers ProbeCancellation handles so that the page can
// cancel a test by its identifier (also before the test has started), a newer
// test replaces an older one, and operations that change the session can stop
// whatever test runs. It holds no probe logic of its own.
//
// One object per application, shared by reference count. Threads: any; every
// operation holds the registry's mutex only for its own short body, and none
// may be called with the Runtime's mutex held. A poisoned registry answers
// "Probe state unavailable" from `start`; the other operations then do nothing.
#pragma once

#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/probe.h"
#include "shell/concurrency/guarded.h"

namespace orvalo::shell {

class ProbeJobs {
 public:
  // Cancelled identifiers remembered at most; the oldest is forgotten first.
  static constexpr std::size_t kMaxCancelledIds = 128;

  // A fresh handle for the test `id`: already cancelled when `id` was
  // cancelled before; otherwise the active test, whose older test (if any) is
  // cancelled. Errors: "Duplicate probe request" (the same id is still
  // active), "Probe state unavailable".
  std::expected<std::shared_ptr<ProbeCancellation>, std::string> start(const std::string& id);

  // Cancels the active test `id` (it stays active until `finish`) and
  // remembers `id` so a test that starts later under it is cancelled at once.
  void cancel(const std::string& id);

  // Forgets the active test when it is `id`.
  void finish(const std::string& id);

  // Cancels the active test, if any, without remembering its identifier.
  void cancel_all();

  // For tests: the active identifier and the remembered ones, oldest first.
  std::optional<std::string> active_id();
  std::deque<std::string> cancelled_ids();

  // For tests: the registry as a poisoned mutex leaves it.
  void poison_for_test() { jobs_.poison(); }

 private:
  struct Jobs {
    std::deque<std::string> cancelled_ids;
    std::optional<std::pair<std::string, std::shared_ptr<ProbeCancellation>>> active;
  };
  Guarded<Jobs> jobs_;
};

}  // namespace orvalo::shell
