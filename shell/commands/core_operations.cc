// The blocking part of core_action: one Runtime operation under its mutex.
#include <array>
#include <chrono>

#include "base/json.h"
#include "records/service_status.h"
#include "settings/core_settings.h"
#include "shell/commands/core_action.h"
#include "shell/commands/core_arguments.h"
#include "shell/commands/core_results.h"

namespace orvalo::shell {
namespace {

constexpr const char* kCoreUnavailable = "Core state unavailable";

CommandResult snapshot_result(const SnapshotResult& result) {
  if (!result) return std::unexpected(result.error());
  return json_result(to_json(*result), "Cannot serialize core state");
}

CommandResult settings_result(const std::expected<CoreSettings, std::string>& result, const char* failure) {
  if (!result) return std::unexpected(result.error());
  return json_result(to_json(*result), failure);
}

CommandResult service_result(const std::expected<ServiceStatus, std::string>& result, const char* failure) {
  if (!result) return std::unexpected(result.error());
  return json_result(to_json(*result), failure);
}

CommandResult value_result(const std::expected<Json, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return json_result(*result, "Cannot serialize core state");
}

using Operation = CommandResult (*)(Runtime&, const nlohmann::ordered_json& args, const CoreContext&);

struct OperationEntry {
  std::string_view op;
  Operation run;
};

// Every operation that runs a Runtime method while holding its mutex.
constexpr std::array<OperationEntry, 17> kOperations{{
    {"status", [](Runtime& r, const nlohmann::ordered_json&, const CoreContext&) { return snapshot_result(r.poll()); }},
    {"prepare",
     [](Runtime& r, const nlohmann::ordered_json& a, const CoreContext&) {
       return snapshot_result(r.prepare(string_arg(a, "url"), string_arg(a, "owner")));
     }},
    {"connect",
     [](Runtime& r, const nlohmann::ordered_json& a, const CoreContext&) {
       return snapshot_result(r.connect_with_tun(flag_arg(a, "tun")));
     }},
    {"network",
     [](Runtime& r, const nlohmann::ordered_json& a, const CoreContext&) {
       return snapshot_result(r.network(flag_arg(a, "tun"), flag_arg(a, "system_proxy")));
     }},
    {"stop", [](Runtime& r, const nlohmann::ordered_json&, const CoreContext&) { return snapshot_result(r.stop()); }},
    {"clear", [](Runtime& r, const nlohmann::ordered_json&, const CoreContext&) { return snapshot_result(r.clear()); }},
    {"mode",
     [](Runtime& r, const nlohmann::ordered_json& a, const CoreContext&) {
       return snapshot_result(r.mode(string_arg(a, "mode")));
     }},
    {"select",
     [](Runtime& r, const nlohmann::ordered_json& a, const CoreContext&) {
       return snapshot_result(r.choose(string_arg(a, "group"), string_arg(a, "node")));
     }},
    {"set-lan",
     [](Runtime& r, const nlohmann::ordered_json& a, const CoreContext&) {
       return snapshot_result(r.set_lan(flag_arg(a, "enabled")));
     }},
    {"settings",
     [](Runtime& r, const nlohmann::ordered_json&, const CoreContext&) {
       return settings_result(r.settings(), "Cannot read settings");
     }},
    {"save-settings",
     [](Runtime& r, const nlohmann::ordered_json& a, const CoreContext&) -> CommandResult {
       // `value` carries the settings as JSON text; a missing or non-string
       // value is the empty text, which does not parse.
       const auto parsed = base::parse_json(string_arg(a, "value"));
       if (!parsed) return std::unexpected("Invalid settings");
       const auto settings = core_settings_from_json(*parsed);
       if (!settings) return std::unexpected("Invalid settings");
       return settings_result(r.save_settings(*settings), "Cannot save settings");
     }},
    {"connections", [](Runtime& r, const nlohmann::ordered_json&, const CoreContext&) { return value_result(r.connections()); }},
    {"close-connection",
     [](Runtime& r, const nlohmann::ordered_json& a, const CoreContext&) {
       return value_result(r.close_connection(string_arg(a, "id")));
     }},
    {"local-network",
     [](Runtime& r, const nlohmann::ordered_json&, const CoreContext& c) -> CommandResult {
       const auto lan_ip = c.lan_address ? c.lan_address() : std::nullopt;
       const auto settings = r.settings();
       if (!settings) return std::unexpected(settings.error());
       Json out = Json::object();
       out["lan_ip"] = lan_ip ? Json(*lan_ip) : Json(nullptr);
       out["allow_lan"] = settings->allow_lan;
       return json_result(out, "Cannot serialize core state");
     }},
    {"service-status",
     [](Runtime& r, const nlohmann::ordered_json&, const CoreContext&) {
       return service_result(r.service_status(), "Cannot read service status");
     }},
    {"install-service",
     [](Runtime& r, const nlohmann::ordered_json&, const CoreContext&) {
       return service_result(r.manage_service(true), "Cannot update service");
     }},
    {"uninstall-service",
     [](Runtime& r, const nlohmann::ordered_json&, const CoreContext&) {
       return service_result(r.manage_service(false), "Cannot update service");
     }},
}};

// The port of the session's local proxy, from the Snapshot's statistics:
// a non-negative integer below 65536, else 0.
std::uint16_t proxy_port(const Json& stats) {
  const Json* port = base::member(stats, "proxy_port");
  if (port == nullptr) return 0;
  const auto value = base::as_u64(*port);
  if (!value || *value > 65535) return 0;
  return static_cast<std::uint16_t>(*value);
}

CommandResult diagnose(const CoreContext& context) {
  std::uint16_t port = 0;
  {
    auto runtime = context.core->lock();
    if (!runtime) return std::unexpected(kCoreUnavailable);
    if ((*runtime)->snapshot().phase != phase::kConnected) return std::unexpected("ORVALO:connectFirst");
    port = proxy_port((*runtime)->snapshot().stats);
  }
  // The diagnostics take seconds and run without the lock.
  if (!context.diagnose) return std::unexpected("ORVALO:networkFailed");
  return context.diagnose(port);
}

CommandResult single_latency(const CoreContext& context, const nlohmann::ordered_json& args) {
  std::expected<ProbeTask, std::string> task = std::unexpected(std::string());
  {
    auto runtime = context.core->lock();
    if (!runtime) return std::unexpected(kCoreUnavailable);
    task = (*runtime)->probe_task({string_arg(args, "node")});
  }
  if (!task) return std::unexpected(task.error());
  const std::string id = single_probe_id(std::chrono::system_clock::now());
  auto handle = context.probes->start(id);
  if (!handle) return std::unexpected(handle.error());
  std::optional<std::uint64_t> delay;
  std::expected<void, std::string> ran = std::unexpected(std::string("测速失败"));
  try {
    ran = task->run(**handle, [&](const std::string&, std::optional<std::uint64_t> value) {
      if (value) delay = value;
    });
  } catch (...) {
    context.probes->finish(id);
    throw;
  }
  context.probes->finish(id);
  if (!ran) return std::unexpected(ran.error());
  if (!delay) return std::unexpected("测速失败");
  return nlohmann::ordered_json{{"delay", *delay}};
}

}  // namespace

CommandResult run_core_operation(const CoreContext& context, const std::string& op, const nlohmann::ordered_json& args) {
  if (op == "diagnose") return diagnose(context);
  if (op == "latency") return single_latency(context, args);
  auto runtime = context.core->lock();
  if (!runtime) return std::unexpected(kCoreUnavailable);
  for (const auto& entry : kOperations) {
    if (entry.op == op) return entry.run(**runtime, args, context);
  }
  return std::unexpected("Unsupported core action");
}

}  // namespace orvalo::shell
