// ApiTransport: the policy refresh machinery. One refresh is pending at a
// time and shared by every caller; a reset bumps the generation so a result
// that arrives afterwards is discarded; failures back off 5, 10, 20, 40 and
// then 60 s; after a success the next refresh waits at least a minute.
#include <algorithm>

#include "api_transport/cache.h"
#include "api_transport/transport.h"

namespace orvalo::api_transport {
namespace {

std::chrono::seconds backoff(std::uint32_t failures_before) {
  // Capping the exponent keeps the shift in range however high the count climbs. With 4 earlier
  // failures, 5 << 4 gives 80, which the next line cuts to 60.
  const std::uint32_t doubling = std::min<std::uint32_t>(failures_before, 4);
  return std::chrono::seconds(std::min<std::uint64_t>(5ull << doubling, 60));
}

}  // namespace

std::expected<ConfigureStep, std::string> ApiTransport::prepare_configure(
    std::string_view origin, std::string_view map_token) {
  auto bound = bind_deployment(origin, map_token);
  if (!bound) return std::unexpected(bound.error());
  return discover();
}

std::expected<ConfigureStep, std::string> ApiTransport::prepare_for_fetch(
    std::string_view origin, std::string_view map_token) {
  auto bound = bind_deployment(origin, map_token);
  if (!bound) return std::unexpected(bound.error());
  // Binding has already happened, so this status describes the deployment just passed in.
  if (!enabled_ || bypassed()) return status();
  return discover();
}

// Needs a bound deployment, because it dereferences deployment_. The pending check comes before
// the time limits, so a caller joins a running refresh whatever those limits say.
std::expected<ConfigureStep, std::string> ApiTransport::discover() {
  if (pending_) return PreparedConfigure(pending_);
  const auto now = options_.clock.steady();
  // During back-off the last outcome is repeated without network work: the status if that failure
  // kept a policy, otherwise its error code.
  if (retry_at_ && now < *retry_at_) {
    if (last_failure_ && last_failure_->keep_policy && policy_) return status();
    if (last_failure_) return std::unexpected(last_failure_->code);
    return status();
  }
  if (last_success_ && now - *last_success_ < kRefreshInterval) return status();

  Route route;
  std::optional<std::shared_ptr<WorkerSession>> proxied;
  if (proxy_wanted()) {
    // If no proxy session can be set up, the policy fetch goes directly instead. prepare_request
    // differs: there the same error is returned to the caller.
    if (auto session = proxy_route()) proxied = std::move(*session);
  }
  if (proxied) {
    route = std::move(*proxied);
  } else {
    auto client = direct_route();
    if (!client) return std::unexpected(client.error());
    route = std::move(*client);
  }
  // Raised before the refresh is built, so the refresh carries the current number and passes the
  // check in apply_configure unless a reset comes in between.
  ++generation_;
  pending_ = std::make_shared<ConfigureRefresh>(std::move(route), *deployment_, map_token_,
                                                generation_);
  return PreparedConfigure(pending_);
}

std::expected<Status, std::string> ApiTransport::apply_configure(
    const PreparedConfigure& prepared) {
  const auto& refresh = prepared.refresh();
  if (refresh->generation != generation_) return std::unexpected(code::kConfigUnavailable);
  if (pending_ != refresh) {
    // Another caller applied this refresh; answer what it left behind.
    if (last_failure_ && (!last_failure_->keep_policy || !policy_)) {
      return std::unexpected(last_failure_->code);
    }
    return status();
  }
  // Cleared before the result is examined, so a failed refresh does not block the next one.
  pending_.reset();
  RefreshResult result = [&] {
    std::lock_guard lock(refresh->mutex);
    // A refresh that holds no result counts as a failure that keeps the current policy.
    return refresh->result.value_or(
        std::unexpected(ConfigureFailure{code::kConfigUnavailable, true}));
  }();
  if (!result) return record_failure(result.error());

  if (std::holds_alternative<NotConfigured>(*result)) {
    shutdown();
    // Stored as a known but disabled policy without an expiry, so prepare_request can go direct
    // instead of reporting that the policy is unknown.
    policy_ = Policy{.enabled = false, .node_input = std::nullopt, .revision = 0};
    policy_expires_.reset();
    cache::remove(data_dir_);
  } else {
    const Policy& fetched = std::get<Policy>(*result);
    // Saving comes before adoption. If it fails, the failure is recorded with keep_policy false,
    // so the previous policy and its worker go too.
    if (!cache::save(data_dir_, *deployment_, map_token_, fetched, options_.clock.wall())) {
      return record_failure(ConfigureFailure{code::kSaveFailed, false});
    }
    // An identical policy keeps the running worker.
    if (!policy_ || *policy_ != fetched) shutdown();
    policy_ = fetched;
    policy_expires_ = options_.clock.steady() + std::chrono::seconds(cache::kLifetimeSeconds);
  }
  retry_at_.reset();
  last_failure_.reset();
  failures_ = 0;
  last_success_ = options_.clock.steady();
  return status();
}

std::expected<Status, std::string> ApiTransport::record_failure(const ConfigureFailure& failure) {
  // The cache file goes as well; otherwise a later bind could load the dropped policy again.
  if (!failure.keep_policy) {
    shutdown();
    drop_policy();
    cache::remove(data_dir_);
  }
  // Uses the count before it is raised, so the first failure waits 5 s and the second 10 s.
  retry_at_ = options_.clock.steady() + backoff(failures_);
  if (failures_ < UINT32_MAX) ++failures_;
  last_failure_ = Failure{failure.code, failure.keep_policy};
  if (failure.keep_policy && policy_) return status();
  return std::unexpected(failure.code);
}

}  // namespace orvalo::api_transport
