// ApiTransport: construction, the switch, deployment binding, expiry,
// status and shutdown. The refresh machinery is in transport_refresh.cc, the
// routes in transport_routes.cc.
#include "api_transport/transport.h"

#include "api_transport/cache.h"
#include "api_transport/origin.h"
#include "base/private_files.h"
#include "base/random_id.h"
#include "node_link/node_link.h"

namespace orvalo::api_transport {
namespace {

// The switch file is a single word; anything longer is not "true".
constexpr std::size_t kMaxEnabledFileBytes = 16;

}  // namespace

ApiTransport::ApiTransport(std::filesystem::path helper, std::filesystem::path data_dir,
                           TransportOptions options)
    : helper_(std::move(helper)), data_dir_(std::move(data_dir)), options_(std::move(options)) {
  // worker_launch calls convert_node without checking it, and calling an empty std::function
  // throws, so the default has to be in place from construction.
  if (!options_.convert_node) options_.convert_node = node_link::configuration;
  auto text = base::read_whole_file(data_dir_ / kEnabledFileName, kMaxEnabledFileBytes);
  // The comparison is exact, so "true" followed by a line feed leaves the switch off, as does a
  // file that yields no text.
  enabled_ = text && *text == "true";
}

ApiTransport::~ApiTransport() { shutdown(); }

// Raising the generation is what invalidates a refresh already handed out: one created at
// generation 4 is refused by apply_configure once this has made it 5. The policy, the last failure
// and the worker are left alone; callers that want those gone clear them separately.
void ApiTransport::reset() {
  pending_.reset();
  ++generation_;
  last_success_.reset();
  retry_at_.reset();
  failures_ = 0;
}

void ApiTransport::force_refresh() { reset(); }

void ApiTransport::shutdown() {
  // A test may run on a session of its own that worker_ does not refer to, so it has to be stopped
  // separately. When both share one session, it is simply stopped twice.
  if (auto test = test_.lock()) test->session()->stop();
  test_.reset();
  // Moved out first, so the transport never points at a stopped session.
  if (auto worker = std::move(worker_)) worker->stop();
}

// Leaves the cache file in place; record_failure removes that itself.
void ApiTransport::drop_policy() {
  policy_.reset();
  policy_expires_.reset();
}

bool ApiTransport::bypassed() const {
  return deployment_ && is_loopback_host(deployment_->host());
}

bool ApiTransport::proxy_wanted() const {
  return enabled_ && deployment_ && !bypassed() && policy_ && policy_->enabled;
}

std::expected<Status, std::string> ApiTransport::set_enabled(bool on) {
  // Turning off takes effect before the write, so it holds in memory even when saving fails.
  // Turning on waits until the file is saved.
  if (!on) {
    enabled_ = false;
    shutdown();
    reset();
  }
  const std::string temp_name = "enabled-" + base::uuid_v4();
  auto saved = base::replace_private_file(data_dir_, kEnabledFileName, temp_name,
                                          on ? "true" : "false", code::kSaveFailed);
  if (!saved) {
    std::error_code ignored;
    std::filesystem::remove(data_dir_ / temp_name, ignored);
    return std::unexpected(code::kSaveFailed);
  }
  enabled_ = on;
  return status();
}

void ApiTransport::expire_policy() {
  // A policy without an expiry time is kept indefinitely; one with an expiry counts as expired
  // from that exact instant on.
  if (!policy_expires_ || options_.clock.steady() < *policy_expires_) return;
  reset();
  last_failure_.reset();
  shutdown();
  drop_policy();
}

std::expected<url::Url, std::string> ApiTransport::bind_deployment(std::string_view origin,
                                                                   std::string_view map_token) {
  auto validated = validate_origin(origin);
  if (!validated) return std::unexpected(validated.error());
  // Binding the same deployment again leaves a pending refresh and the back-off untouched, which
  // is what lets repeated callers share one fetch.
  const bool same = deployment_ && deployment_->serialize() == validated->serialize() &&
                    map_token_ == map_token;
  if (!same) {
    reset();
    last_failure_.reset();
    shutdown();
    drop_policy();
    deployment_ = *validated;
    map_token_ = std::string(map_token);
    if (auto cached = cache::load(data_dir_, *deployment_, map_token_, options_.clock.wall())) {
      policy_ = cached->policy;
      // The remaining lifetime is carried over to the steady clock, so later changes of the system
      // time do not move the expiry.
      policy_expires_ = options_.clock.steady() + cached->remaining;
    }
  }
  expire_policy();
  return validated;
}

std::expected<void, std::string> ApiTransport::require_deployment(std::string_view origin,
                                                                  std::string_view map_token) {
  auto validated = validate_origin(origin);
  if (!validated) return std::unexpected(validated.error());
  if (!deployment_ || deployment_->serialize() != validated->serialize() ||
      map_token_ != map_token) {
    return std::unexpected(code::kConfigUnavailable);
  }
  return {};
}

Status ApiTransport::status() {
  // Must come first: expiry can stop the worker and clear the policy that the fields below report.
  expire_policy();
  bool active = false;
  if (worker_) {
    switch (worker_->liveness()) {
      // The session stays, since its launch may still be running or waiting for a first client()
      // call. A failed session never launches again, so dropping it below lets proxy_route create
      // a new one.
      case WorkerSession::Liveness::not_launched:
        break;
      case WorkerSession::Liveness::running:
        active = true;
        break;
      case WorkerSession::Liveness::failed:
      case WorkerSession::Liveness::ended:
        shutdown();
        break;
    }
  }
  Status out;
  out.revision = policy_ ? std::optional(policy_->revision) : std::nullopt;
  out.cached = policy_ && last_failure_ && last_failure_->keep_policy;
  out.enabled = enabled_;
  out.configured = policy_ && policy_->node_input && !policy_->node_input->empty();
  out.active = active;
  out.available = policy_ && policy_->enabled;
  out.bypassed = bypassed();
  return out;
}

}  // namespace orvalo::api_transport
