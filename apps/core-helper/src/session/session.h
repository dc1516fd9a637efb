// One proxy session of the helper: the loaded configuration with its policies
// and rules, the mode and the exit choice, the mixed listener (in --user and
// --api), the live figures, the latency tests, the periodic connectivity and
// health checks, and the system proxy. It answers the control requests after
// "start" (status, stop, mode, select, connections, close-connection,
// latency) and routes every proxied connection (Dispatcher).
// Owned by the control server. Control requests and the periodic checks run
// on the control thread; `dispatch` and `route_udp` run on the data-plane
// worker threads. The state both sides touch (mode, exit choice, policies)
// is behind `state_mutex_`, never held across a suspension.
#pragma once

#include "config/providers.h"
#include "config/runtime_config.h"
#include "groups/policy_table.h"
#include "inbound/dispatcher.h"
#include "inbound/mixed_inbound.h"
#include "outbound/resolver.h"
#include "session/latency.h"
#include "session/settings.h"
#include "session/worker_pool.h"
#include "stats/traffic.h"
#include "sysproxy/system_proxy.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvalo::helper {

#if ORVALO_HAVE_TUN
namespace tun {
class TunSession;
}
#endif

// kTun: a --user session started as root by the TUN service that also
// captures all traffic (tun/tun_session.h).
enum class HelperMode { kUser, kProbe, kApi, kTun };

// The fixed user name of the --api listener's proxy authentication; the
// password is the session token.
inline constexpr const char* kApiProxyUser = "orvalo";

class Session final : public Dispatcher {
 public:
  Session(asio::any_io_executor executor, HelperMode mode);
  ~Session() override;

  // Handles "start" (token already checked). Blocking parts (rule-provider
  // downloads) run before anything listens. A refusal leaves nothing open.
  std::expected<nlohmann::json, std::string> start(const nlohmann::json& request);

  // Every later request; the answer object or a refusal message.
  asio::awaitable<std::expected<nlohmann::json, std::string>> handle(const nlohmann::json& request);

  // Closes the listener and every connection and restores the system proxy.
  void shutdown();

  // Dispatcher
  asio::awaitable<DispatchOutcome> dispatch(Metadata metadata, std::string kind) override;
  asio::awaitable<UdpRoute> route_udp(Metadata metadata) override;
  Traffic& traffic() override { return traffic_; }
  bool wants_process() const override { return needs_process_; }
  Resolver& resolver() override { return resolver_; }

  nlohmann::json status() const;

 private:
  struct Decision {
    std::string target;
    std::string rule = "Match";
    std::string payload;
  };

  asio::awaitable<Decision> decide(Metadata& metadata);
  asio::awaitable<std::expected<unsigned, std::string>> latency(const std::string& name);
  std::optional<Route> route_locked(const std::string& name, const Metadata& metadata);
  asio::awaitable<void> tick_loop();
  asio::awaitable<void> connectivity_loop();
  asio::awaitable<void> health_loop();
  std::string global_target() const;
  DialContext dial_context(asio::any_io_executor executor);

  asio::any_io_executor executor_;
  HelperMode helper_mode_;
  SessionSettings settings_;
  std::string mode_ = "rule";
  std::string group_;
  std::optional<RuntimeConfig> config_;
  RuleSets rule_sets_;
  std::unique_ptr<PolicyTable> policies_;
  Resolver resolver_;
  Traffic traffic_;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<MixedInbound> inbound_;
#if ORVALO_HAVE_TUN
  std::unique_ptr<tun::TunSession> tun_;
#endif
  mutable std::mutex state_mutex_;
  SystemProxy system_proxy_;
  std::string session_id_;
  std::string connectivity_ = "unchecked";
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<std::atomic<bool>> alive_;
  bool started_session_ = false;
  bool needs_process_ = false;  // some rule asks for the client's process
};

}  // namespace orvalo::helper
