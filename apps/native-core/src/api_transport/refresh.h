// One policy fetch from the panel, shared by every caller that wants it.
//
// The transport creates a `ConfigureRefresh` under its lock (the route, the
// deployment and map token, and the transport's generation at that moment)
// and hands it out as a `PreparedConfigure`. `execute` runs the network fetch
// without the transport's lock; it runs at most once per refresh, and a
// second caller waits for the first caller's result and shares it. The
// transport then applies the result under its lock, discarding it when a
// reset (new deployment, forced refresh, switch turned off) happened
// meanwhile.
//
// Threads: `execute` from any thread; blocks for up to 5 s (the fetch's time
// limit), plus a worker launch when the fetch goes through the worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "api_transport/records.h"
#include "api_transport/request.h"
#include "url/url.h"

namespace orvalo::api_transport {

inline constexpr const char* kPolicyPath = "/_proxy/app-transport";
inline constexpr std::chrono::seconds kPolicyFetchLimit{5};
inline constexpr std::size_t kMaxPolicyBytes = 65536;
inline constexpr std::size_t kMaxNodeInputBytes = 32768;

// The panel answered 404: it publishes no transport policy.
struct NotConfigured {
  bool operator==(const NotConfigured&) const = default;
};
using FetchedPolicy = std::variant<Policy, NotConfigured>;

// A failed refresh: its code, and whether the known policy stays in use
// (failures that only show the panel could not be reached) or is dropped
// (answers that prove the policy wrong or unavailable).
struct ConfigureFailure {
  std::string code;
  bool keep_policy = false;
  bool operator==(const ConfigureFailure&) const = default;
};

using RefreshResult = std::expected<FetchedPolicy, ConfigureFailure>;

struct ConfigureRefresh {
  ConfigureRefresh(Route route, url::Url deployment, std::string map_token,
                   std::uint64_t generation)
      : route(std::move(route)),
        deployment(std::move(deployment)),
        map_token(std::move(map_token)),
        generation(generation) {}

  const Route route;
  const url::Url deployment;
  const std::string map_token;
  const std::uint64_t generation;

  // The write-once result; `mutex` is held by the caller that runs the fetch.
  std::mutex mutex;
  std::optional<RefreshResult> result;
};

// Fetches and checks the deployment's policy over the refresh's route.
RefreshResult fetch_policy(const ConfigureRefresh& refresh);

class PreparedConfigure {
 public:
  explicit PreparedConfigure(std::shared_ptr<ConfigureRefresh> refresh)
      : refresh_(std::move(refresh)) {}

  // Runs the fetch unless another caller has already run it.
  void execute() const;

  const std::shared_ptr<ConfigureRefresh>& refresh() const { return refresh_; }

 private:
  std::shared_ptr<ConfigureRefresh> refresh_;
};

}  // namespace orvalo::api_transport
