// The proxy worker: a private instance of our helper in `--api` mode that
// carries panel requests through the one proxy node of the panel's policy.
//
// `WorkerLaunch` is what is needed to start one (the helper's path and the
// one-node runtime configuration). `WorkerSession` is the lazily started,
// shared handle the transport keeps: the first `client()` launches the
// worker, concurrent callers wait for that launch and share its result, and a
// failed launch is never retried within the session. `stop()` ends the worker
// and makes every later `client()` fail; a caller that already holds the
// worker's HTTPS client keeps it (its requests then fail at the network
// level).
//
// A `Worker` owns the helper process and its control connection. Ending it
// only closes the connection (the helper exits when its control connection
// closes) and waits up to 3 s for that; a helper that takes longer is left to
// the child's reaper thread, never killed.
//
// Threads: `WorkerSession` is thread-safe and shared by reference count. The
// launch runs on the thread of the first `client()` caller and blocks for up
// to about 45 s (5 s of connection attempts, 40 s for the start answer); the
// session's worker slot has its own mutex, so the transport's lock is never
// held for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api_transport/https_client.h"
#include "base/json.h"
#include "control/connection.h"
#include "helper_process/child.h"

namespace orvalo::api_transport {

// The user name of the worker's proxy authentication; the helper in `--api`
// mode demands it together with the session token as password.
inline constexpr const char* kWorkerProxyUser = "orvalo";

// Connection attempts to the helper's socket: 100, 50 ms apart (about 5 s).
inline constexpr int kWorkerConnectAttempts = 100;
inline constexpr std::chrono::milliseconds kWorkerConnectInterval{50};
// The helper must answer the start request within this time.
inline constexpr std::chrono::seconds kWorkerStartAnswerLimit{40};
inline constexpr std::size_t kMaxStartAnswerBytes = 65536;
// Ending a worker waits this long, checking every 30 ms, for its exit.
inline constexpr std::chrono::seconds kWorkerExitWait{3};
inline constexpr std::chrono::milliseconds kWorkerExitPoll{30};

// The start request line (with its final line feed) that a worker's helper
// receives: keys config, group, mode, node, op, settings, system_proxy,
// token, tun, in this order.
std::string worker_start_line(const std::string& configuration, const std::string& token);

class Worker {
 public:
  Worker(helper_process::Child child, control::Connection connection,
         std::shared_ptr<const HttpsClient> client, std::uint16_t port);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Ends the worker (see above); blocks for up to 3 s.
  ~Worker();

  const std::shared_ptr<const HttpsClient>& client() const { return client_; }
  std::uint16_t port() const { return port_; }
  bool has_exited() const { return child_.has_exited(); }

 private:
  helper_process::Child child_;
  control::Connection connection_;
  std::shared_ptr<const HttpsClient> client_;
  std::uint16_t port_;
};

struct WorkerLaunch {
  std::filesystem::path helper;
  std::string configuration;

  // Starts the helper, performs the start handshake and builds the HTTPS
  // client through its proxy. Every failure is API_PROXY_START_FAILED.
  std::expected<std::unique_ptr<Worker>, std::string> launch() const;
};

// The worker's client as handed to one request.
struct WorkerClient {
  std::shared_ptr<const HttpsClient> client;
  std::uint16_t port = 0;
};

class WorkerSession {
 public:
  explicit WorkerSession(WorkerLaunch launch) : launch_(std::move(launch)) {}
  WorkerSession(const WorkerSession&) = delete;
  WorkerSession& operator=(const WorkerSession&) = delete;
  ~WorkerSession() = default;

  // The worker's client, launching the worker on the first call. Errors:
  // API_PROXY_CONFIG_UNAVAILABLE once stopped, the launch's
  // API_PROXY_START_FAILED (for every later caller too).
  std::expected<WorkerClient, std::string> client();

  // Marks the session stopped and ends a launched worker.
  void stop();
  bool stopped() const { return stopped_.load(); }

  enum class Liveness {
    not_launched,  // no launch has finished yet
    failed,        // the launch failed
    running,       // the worker's process is still running
    ended,         // the worker was ended or its process exited
  };
  // A quick look for the transport's status; never launches.
  Liveness liveness() const;

  const WorkerLaunch& launch_info() const { return launch_; }

 private:
  const WorkerLaunch launch_;
  std::atomic<bool> stopped_{false};

  // Held by the one thread that runs the launch; guards the launch result.
  std::mutex launch_mutex_;
  std::atomic<bool> launch_finished_{false};
  std::optional<std::string> launch_error_;

  mutable std::mutex slot_mutex_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace orvalo::api_transport
