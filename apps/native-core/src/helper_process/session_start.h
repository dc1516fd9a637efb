// Opening the control connection of a user-mode session.
//
// Starts the helper as `helper uid socket token --user` (streams discarded,
// reaped by its own thread) on a fresh private endpoint and connects to it.
// The caller then sends "start" with the returned token. A helper that never
// becomes connectable is killed (it has no session to serve and nobody else
// would ever end it) and its socket path removed; its reaper collects it.
//
// Blocking: up to 100 connection attempts 100 ms apart (about 10 s; fewer
// when the helper exits first). The connection gets a 45 s read limit and a
// 5 s write limit. Thread-safe (no shared state).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "control/connection.h"

namespace orvalo::helper_process {

inline constexpr std::chrono::seconds kSessionReadLimit{45};
inline constexpr std::chrono::seconds kSessionWriteLimit{5};

namespace message {
inline constexpr const char* kCannotStartHelper = "无法启动测速内核";
inline constexpr const char* kHelperNotReady = "辅助进程未就绪，请重试";
inline constexpr const char* kCannotSetSessionLimits = "无法设置通信超时";
}  // namespace message

struct OpenedSession {
  control::Connection connection;
  std::string token;
  // The socket path our helper listens on until its session has started
  // (it removes the path itself then). Empty when someone else owns the
  // socket (the TUN service).
  std::string socket_path;
};

// Removes the socket path of a session whose start failed: a helper killed
// or failed before its start was answered leaves its socket file behind,
// and nobody would ever remove it. Harmless when it is already gone.
void remove_socket_path(const OpenedSession& session);

std::expected<OpenedSession, std::string> open_user_session(const std::filesystem::path& helper);

// Connects to a session socket that someone else runs (the TUN service),
// with the same attempts and time limits.
std::expected<control::Connection, std::string> connect_session(const std::string& socket_path);

}  // namespace orvalo::helper_process
