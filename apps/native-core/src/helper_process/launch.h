// Starting a helper that serves the control protocol on a private socket,
// and connecting to it.
//
// Every session and every probe gets a fresh endpoint: the socket path
// "/tmp/orvalo-probe-{uid}-{uuid}.sock" (real user id, a random UUID in
// simple form) and a token (another such UUID) that the helper demands
// again in the start request. The helper is started with the arguments
// uid, socket path, token and its role (`--user`, `--probe`), all standard
// streams discarded, and is reaped by its own thread (child.h).
//
// Blocking: `connect_with_retries` tries up to 100 times, 100 ms apart
// (about 10 s). Thread-safe (no shared state).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "control/connection.h"
#include "helper_process/child.h"

namespace orvalo::helper_process {

inline constexpr int kConnectAttempts = 100;
inline constexpr std::chrono::milliseconds kConnectInterval{100};

struct Endpoint {
  std::string socket_path;
  std::string token;
};

// "/tmp/orvalo-probe-{uid}-{uuid}.sock" for the given user id and UUID.
std::string socket_path(unsigned uid, std::string_view uuid_simple);

// A fresh endpoint for the real user id of this process.
Endpoint fresh_endpoint();

// Starts `helper uid socket token role` with all streams discarded.
std::expected<Child, std::string> start_helper(const std::filesystem::path& helper,
                                               const Endpoint& endpoint, std::string_view role);

// Why the connection attempts ended without a connection.
enum class ConnectStop { exhausted, cancelled, exited };

// Connects to `path`. Before each attempt `cancelled` is asked (when given);
// after a failed attempt the loop ends early when `child` has exited (when
// given); otherwise it sleeps `interval` and tries again, `attempts` times.
std::expected<control::Connection, ConnectStop> connect_with_retries(
    const std::string& path, const Child* child, const std::function<bool()>& cancelled = {},
    int attempts = kConnectAttempts, std::chrono::milliseconds interval = kConnectInterval);

}  // namespace orvalo::helper_process
