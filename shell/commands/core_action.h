// The core_action command: the page's one way to drive the proxy session.
//
// `{"op": NAME, "args": VALUE}` names an operation of the session
// controller (Runtime) and its arguments. Operations that change the session
// first cancel a running latency test. Everything that touches the Runtime
// runs on the blocking pool with the Runtime's mutex held for the whole
// operation; latency probes hold it only while their task is built. The
// answer is the operation's JSON result or one message string.
//
// Threads: `core_action` runs on the asynchronous worker pool and never
// blocks there. `run_core_operation` is the blocking part, exposed so tests
// can drive it on their own thread. `core-latency` events are emitted from
// the blocking thread that runs a batch probe.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "runtime/runtime.h"
#include "shell/concurrency/guarded.h"
#include "shell/concurrency/thread_pool.h"
#include "shell/platform/platform.h"
#include "shell/probe_jobs/probe_jobs.h"

namespace orvalo::shell {

using SharedRuntime = std::shared_ptr<Guarded<Runtime>>;

struct CoreContext {
  SharedRuntime core;
  std::shared_ptr<ProbeJobs> probes;
  ThreadPool* blocking = nullptr;
  // Broadcasts an event to the page; any thread.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  // The network diagnostics through the session's local proxy port, and the
  // machine's LAN address. Either may be empty until the platform provides
  // it: diagnostics then fail with "ORVALO:networkFailed", the LAN address is
  // reported as none.
  std::function<std::expected<nlohmann::ordered_json, std::string>(std::uint16_t port)> diagnose;
  std::function<std::optional<std::string>()> lan_address;
};

// The command body (asynchronous). `args` is the command's JSON object.
void core_action(const CoreContext& context, nlohmann::ordered_json args, Reply reply);

// One operation with the Runtime's mutex taken as the operation requires
// (diagnose and latency release it before their network work). Throws only
// on an unexpected failure, after which the mutex is poisoned if it was held.
CommandResult run_core_operation(const CoreContext& context, const std::string& op, const nlohmann::ordered_json& args);

// The operations that cancel a running latency test before they run.
bool cancels_probes_first(std::string_view op);

}  // namespace orvalo::shell
