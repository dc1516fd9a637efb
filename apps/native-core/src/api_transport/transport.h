// ApiTransport: how the web interface's panel requests travel.
//
// The panel publishes per deployment a transport policy (reach the API
// through a proxy node, and which one); the user has a switch of their own
// (`enabled`, kept in the file of that name). When both say yes and the panel
// is not on this machine, requests go through a private proxy worker
// (worker.h); otherwise directly. This object holds the bound deployment
// (origin and map token), the switch, the current policy with its expiry and
// its cache file (cache.h), the refresh machinery (one shared pending fetch,
// a generation counter that makes results stale after a reset, back-off after
// failures and at most one refresh a minute after a success), the direct
// client, the worker session and a weak reference to a running health test.
//
// Threads: not synchronised. The owner keeps it behind one mutex and calls
// every method under it; the network work is done by the objects these
// methods hand out (PreparedConfigure, PreparedRequest, PreparedTest), which
// run without the lock. Methods that shut a worker down may block for up to
// 3 s while it exits. Errors are the API_PROXY_* codes (codes.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api_transport/codes.h"
#include "api_transport/https_client.h"
#include "api_transport/origin.h"
#include "api_transport/probe.h"
#include "api_transport/records.h"
#include "api_transport/refresh.h"
#include "api_transport/request.h"
#include "api_transport/worker.h"
#include "url/url.h"

namespace orvalo::api_transport {

inline constexpr const char* kEnabledFileName = "enabled";
// At most one refresh this soon after a successful one.
inline constexpr std::chrono::seconds kRefreshInterval{60};

// The clocks the transport reads; tests substitute their own.
struct Clock {
  std::function<std::chrono::steady_clock::time_point()> steady = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::chrono::system_clock::time_point()> wall = [] {
    return std::chrono::system_clock::now();
  };
};

// Turns the policy's node text into the worker's one-node runtime
// configuration; the error text is internal (replaced by
// API_PROXY_CONFIG_INVALID).
using NodeConverter = std::function<std::expected<std::string, std::string>(std::string_view)>;

struct TransportOptions {
  Clock clock;
  // The share-link conversion of the node_link module unless replaced.
  NodeConverter convert_node;
};

// What `configure` yields: the status at once, or a refresh to run.
using ConfigureStep = std::variant<Status, PreparedConfigure>;

class ApiTransport {
 public:
  // Reads `data_dir`/enabled: the switch is on only when the file holds
  // exactly "true".
  ApiTransport(std::filesystem::path helper, std::filesystem::path data_dir,
               TransportOptions options = {});
  ApiTransport(const ApiTransport&) = delete;
  ApiTransport& operator=(const ApiTransport&) = delete;
  ~ApiTransport();

  // The summary; shuts down a worker found dead and drops an expired policy.
  Status status();
  // Stores the switch (turning off also stops the worker and resets the
  // refresh limits). Error: API_PROXY_SAVE_FAILED.
  std::expected<Status, std::string> set_enabled(bool on);

  // Binds (or re-binds) the deployment; a new origin or map token drops
  // everything learned about the previous one and adopts a fresh enough
  // cached policy.
  std::expected<url::Url, std::string> bind_deployment(std::string_view origin,
                                                       std::string_view map_token);
  // API_PROXY_CONFIG_UNAVAILABLE unless exactly this deployment is bound.
  std::expected<void, std::string> require_deployment(std::string_view origin,
                                                      std::string_view map_token);

  std::expected<ConfigureStep, std::string> prepare_configure(std::string_view origin,
                                                              std::string_view map_token);
  // As prepare_configure, but no policy is needed (the status is answered)
  // when the switch is off or the deployment is on this machine.
  std::expected<ConfigureStep, std::string> prepare_for_fetch(std::string_view origin,
                                                              std::string_view map_token);
  // Applies an executed refresh.
  std::expected<Status, std::string> apply_configure(const PreparedConfigure& prepared);

  // Lifts the refresh limits (back-off and the one-minute interval).
  void force_refresh();
  // Drops the policy, and everything that depends on it, once it expired.
  void expire_policy();
  // Stops a running health test and the worker.
  void shutdown();

  std::expected<PreparedRequest, std::string> prepare_request(std::string_view path);
  std::expected<std::shared_ptr<PreparedTest>, std::string> prepare_test();

  std::expected<WorkerLaunch, std::string> worker_launch() const;
  std::expected<std::shared_ptr<WorkerSession>, std::string> proxy_route();
  // The transport's one direct client, built on first use.
  std::expected<std::shared_ptr<const HttpsClient>, std::string> direct_route();

  // For tests and diagnostics.
  const std::shared_ptr<WorkerSession>& worker_session() const { return worker_; }
  std::optional<std::chrono::steady_clock::time_point> retry_at() const { return retry_at_; }

 private:
  struct Failure {
    std::string code;
    bool keep_policy = false;
  };

  void reset();
  std::expected<ConfigureStep, std::string> discover();
  std::expected<Status, std::string> record_failure(const ConfigureFailure& failure);
  void drop_policy();
  bool bypassed() const;
  bool proxy_wanted() const;

  const std::filesystem::path helper_;
  const std::filesystem::path data_dir_;
  TransportOptions options_;

  bool enabled_ = false;
  std::string map_token_;
  std::optional<url::Url> deployment_;
  std::optional<Policy> policy_;
  std::optional<std::chrono::steady_clock::time_point> policy_expires_;
  std::optional<std::chrono::steady_clock::time_point> last_success_;
  std::optional<std::chrono::steady_clock::time_point> retry_at_;
  std::uint32_t failures_ = 0;
  std::optional<Failure> last_failure_;
  std::shared_ptr<const HttpsClient> direct_;
  std::shared_ptr<ConfigureRefresh> pending_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<WorkerSession> worker_;
  std::weak_ptr<PreparedTest> test_;
};

}  // namespace orvalo::api_transport
