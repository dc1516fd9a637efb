// What the client relies on from the helper executable orvalo-core-helper:
// its command-line roles, the requests of its JSON-line protocol, and the
// status answer the session reads.
//
// The helper is our own program (apps/core-helper), but the client treats it
// as an outside component and depends only on what is written here. Plain
// constants and values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace orvalo::helper_contract {

// Command-line roles. `--validate` reads the runtime configuration on
// standard input; the socket roles take the arguments uid, socket path,
// token, role; the service roles take the staged copy's role and a uid.
inline constexpr std::string_view kValidate = "--validate";
inline constexpr std::string_view kUserSession = "--user";
inline constexpr std::string_view kProbe = "--probe";
inline constexpr std::string_view kApiWorker = "--api";
inline constexpr std::string_view kInstallService = "--install-service";
inline constexpr std::string_view kUninstallService = "--uninstall-service";

// The API worker's token is also the password of its loopback proxy, and a
// command line can be read by every local user. The worker therefore gets
// this placeholder as its token argument and the token itself in the
// environment variable below, which only its own user and root can read.
inline constexpr std::string_view kTokenFromEnvironment = "-";
inline constexpr std::string_view kTokenVariable = "ORVALO_HELPER_TOKEN";

// Standard error of a failed validation contains this when the check ran
// out of time (rule providers unreachable, for example).
inline constexpr std::string_view kValidationTimedOut = "配置校验超时";

// Helper socket names: uid and a fresh UUID in simple form.
inline constexpr std::string_view kSocketPattern = "/tmp/orvalo-probe-{}-{}.sock";

// Requests of the JSON-line protocol (the `op` key).
namespace op {
inline constexpr std::string_view kStart = "start";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kSelect = "select";
inline constexpr std::string_view kConnections = "connections";
inline constexpr std::string_view kCloseConnection = "close-connection";
inline constexpr std::string_view kLatency = "latency";
inline constexpr std::string_view kSession = "session";  // the TUN service only
}  // namespace op

// Keys of the status answer's `stats` that the diagnostics and the page read.
inline constexpr std::array<std::string_view, 14> kStatsKeys{
    "proxy_port",     "session_id",      "traffic_available", "active_connections", "core_memory",
    "uptime",         "peak_up",         "peak_down",         "upload_total",       "download_total",
    "recent_requests", "dns_queries",    "lan_ip",            "allow_lan"};

// The status answer as the session reads it. Reading never fails: a missing
// or mistyped field takes the value below (`mode` stays empty unless it is
// one of the three proxy modes, so the caller keeps its own).
struct HelperStatus {
  std::uint64_t up = 0;    // bytes per second
  std::uint64_t down = 0;  // bytes per second
  bool system_proxy = false;
  bool tun = false;
  std::string mode;  // "rule", "global", "direct", or empty
  std::string connectivity = "unchecked";
  Json stats = nullptr;  // copied as answered; null when absent
};

inline HelperStatus read_helper_status(const Json& answer) {
  HelperStatus status;
  status.up = base::read_u64(answer, "up").value_or(0);
  status.down = base::read_u64(answer, "down").value_or(0);
  status.system_proxy = base::read_bool(answer, "system_proxy").value_or(false);
  status.tun = base::read_bool(answer, "tun").value_or(false);
  const auto mode = base::read_string(answer, "mode");
  if (mode && (*mode == "rule" || *mode == "global" || *mode == "direct")) status.mode = *mode;
  status.connectivity = base::read_string(answer, "connectivity").value_or("unchecked");
  if (const Json* stats = base::member(answer, "stats")) status.stats = *stats;
  return status;
}

}  // namespace orvalo::helper_contract
