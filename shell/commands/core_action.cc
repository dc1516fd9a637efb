// The entry of core_action (asynchronous worker pool): argument checks, the
// cancel-first rule, probe registration, and the move to the blocking pool.
#include "shell/commands/core_action.h"

#include <array>
#include <atomic>

#include "shell/commands/command_table.h"
#include "shell/commands/core_arguments.h"

namespace orvalo::shell {
namespace {

constexpr const char* kOperationFailed = "Core operation failed";

// Calls ProbeJobs::finish once: explicitly before a batch answers, or when
// the batch's task is dropped without running.
class FinishOnce {
 public:
  FinishOnce(std::shared_ptr<ProbeJobs> probes, std::string id) : probes_(std::move(probes)), id_(std::move(id)) {}
  FinishOnce(const FinishOnce&) = delete;
  FinishOnce& operator=(const FinishOnce&) = delete;
  ~FinishOnce() { finish(); }
  void finish() {
    if (!done_.exchange(true)) probes_->finish(id_);
  }

 private:
  std::shared_ptr<ProbeJobs> probes_;
  std::string id_;
  std::atomic<bool> done_{false};
};

CommandResult run_batch(const CoreContext& context, const std::string& id, const std::vector<std::string>& nodes,
                        ProbeCancellation& handle) {
  if (handle.is_cancelled()) return nlohmann::ordered_json{{"cancelled", true}};
  std::expected<ProbeTask, std::string> task = std::unexpected(std::string());
  {
    auto runtime = context.core->lock();
    if (!runtime) return std::unexpected("Core state unavailable");
    task = (*runtime)->probe_task(nodes);
  }
  if (!task) return std::unexpected(task.error());
  const auto ran = task->run(handle, [&](const std::string& node, std::optional<std::uint64_t> delay) {
    // Once the batch is cancelled the page has moved on; late results stay quiet.
    if (handle.is_cancelled() || !context.emit) return;
    context.emit("core-latency", nlohmann::ordered_json{{"id", id},
                                                {"node", node},
                                                {"delay", delay ? nlohmann::ordered_json(*delay) : nlohmann::ordered_json(nullptr)}});
  });
  if (!ran) return std::unexpected(ran.error());
  return nlohmann::ordered_json{{"cancelled", handle.is_cancelled()}};
}

void latency_batch(const CoreContext& context, const nlohmann::ordered_json& args, const OnceReply& reply) {
  const auto id = probe_id_arg(args);
  if (!id) return reply(std::unexpected("Invalid probe request"));
  auto nodes = probe_nodes_arg(args);
  if (!nodes) return reply(std::unexpected("Invalid probe nodes"));
  auto handle = context.probes->start(*id);
  if (!handle) return reply(std::unexpected(handle.error()));
  auto finish = std::make_shared<FinishOnce>(context.probes, *id);
  context.blocking->submit([context, id = *id, nodes = std::move(*nodes), handle = *handle, finish, reply] {
    CommandResult result = std::unexpected(std::string(kOperationFailed));
    try {
      result = run_batch(context, id, nodes, *handle);
    } catch (...) {
      result = std::unexpected(std::string(kOperationFailed));
    }
    finish->finish();
    reply(std::move(result));
  });
}

}  // namespace

bool cancels_probes_first(std::string_view op) {
  static constexpr std::array<std::string_view, 8> kSessionChanging{
      "stop", "clear", "prepare", "network", "connect", "set-lan", "install-service", "uninstall-service"};
  for (auto name : kSessionChanging) {
    if (name == op) return true;
  }
  return false;
}

void core_action(const CoreContext& context, nlohmann::ordered_json args, Reply raw_reply) {
  const OnceReply reply(std::move(raw_reply), kOperationFailed);
  // A missing or non-string `op` is the bridge's own argument error; no
  // operation runs.
  if (!args.is_object() || !args.contains("op") || !args["op"].is_string()) {
    return reply(std::unexpected("invalid args `op` for command `core_action`"));
  }
  const std::string op = args["op"].get<std::string>();
  nlohmann::ordered_json op_args = args.contains("args") ? args["args"] : nlohmann::ordered_json(nullptr);

  if (cancels_probes_first(op)) context.probes->cancel_all();
  if (op == "latency-batch") return latency_batch(context, op_args, reply);
  if (op == "cancel-latency") {
    const auto id = probe_id_arg(op_args);
    if (!id) return reply(std::unexpected("Invalid probe request"));
    context.probes->cancel(*id);
    return reply(nlohmann::ordered_json{{"cancelled", true}});
  }

  context.blocking->submit([context, op, op_args = std::move(op_args), reply] {
    CommandResult result = std::unexpected(std::string(kOperationFailed));
    try {
      result = run_core_operation(context, op, op_args);
    } catch (...) {
      // An unexpected failure under the Runtime lock has poisoned it already
      // (the lock's scope ended by this exception); this call answers the
      // generic failure, later ones "Core state unavailable".
      result = std::unexpected(std::string(kOperationFailed));
    }
    reply(std::move(result));
  });
}

}  // namespace orvalo::shell
