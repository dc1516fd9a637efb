// Running one latency probe.
//
// A probe never touches the user's session: it starts a separate helper in
// probe mode on a fresh private socket with a fresh token, sends it "start"
// with the validated configuration and the settings (LAN access off), then
// one "latency" request per node in order, reporting each answer at once,
// and finally "stop".
//
// Cancellation may strike at any moment from another thread. The probe asks
// `is_cancelled` at every step, and hands a duplicate of its socket to
// `attach` so that the canceller can shut the socket down and end a blocked
// read or write at once. A cancelled probe reports nothing more and returns
// success, whatever stage it reached; a helper that never became connectable
// is killed and its socket path removed.
//
// Time limits: up to 100 connection attempts 100 ms apart (about 10 s), then
// 60 s for each answer and 5 s for each write, set on the socket.
//
// Threads: blocking; runs on the caller's thread without any lock. Probes
// share nothing and may run side by side.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace orvalo::latency {

inline constexpr std::chrono::seconds kProbeReadLimit{60};
inline constexpr std::chrono::seconds kProbeWriteLimit{5};

namespace message {
inline constexpr const char* kCannotStart = "无法启动测速内核";
inline constexpr const char* kNotReady = "测速辅助进程未就绪，请重试";
inline constexpr const char* kCannotSetLimits = "无法设置测速超时";
}  // namespace message

struct ProbeInput {
  std::filesystem::path helper;
  std::string config;              // the validated runtime configuration
  Json settings;                   // the CoreSettings object, allow_lan false
  std::vector<std::string> names;  // request order, no repeats
};

// How the probe reaches its cancellation handle.
struct CancellationHooks {
  std::function<bool()> is_cancelled;
  // Keeps a duplicate of the connected socket; its error is a user message.
  std::function<std::expected<void, std::string>(int socket_fd)> attach;
  // Shuts down and closes the kept duplicate (the channel is being dropped).
  std::function<void()> detach;
};

using ResultCallback =
    std::function<void(const std::string& node, std::optional<std::uint64_t> delay)>;

std::expected<void, std::string> run_probe(const ProbeInput& input, const CancellationHooks& hooks,
                                           const ResultCallback& on_result);

}  // namespace orvalo::latency
