// ApiTransport: the routes of panel requests and health tests, and the
// worker behind the proxy route.
#include "api_transport/origin.h"
#include "api_transport/transport.h"

namespace orvalo::api_transport {

std::expected<std::shared_ptr<const HttpsClient>, std::string> ApiTransport::direct_route() {
  // Only a successful build is stored, so after an error the next call tries again.
  if (!direct_) {
    auto client = direct();
    if (!client) return std::unexpected(client.error());
    direct_ = std::move(*client);
  }
  return direct_;
}

std::expected<WorkerLaunch, std::string> ApiTransport::worker_launch() const {
  if (!policy_ || !policy_->enabled || !policy_->node_input) {
    return std::unexpected(code::kNotConfigured);
  }
  // Only prepares the launch data; no process starts here. The converter's own error text is
  // replaced by a fixed code.
  auto configuration = options_.convert_node(*policy_->node_input);
  if (!configuration) return std::unexpected(code::kConfigInvalid);
  return WorkerLaunch{helper_, std::move(*configuration)};
}

std::expected<std::shared_ptr<WorkerSession>, std::string> ApiTransport::proxy_route() {
  // Called for its side effects: it drops an expired policy and a failed or ended session, so a
  // worker_ that remains can be reused.
  status();
  if (worker_) return worker_;
  auto launch = worker_launch();
  if (!launch) return std::unexpected(launch.error());
  // Creating the session starts nothing. The helper is launched by the first client() call on it,
  // which can block for long and so must not happen under the owner's mutex.
  worker_ = std::make_shared<WorkerSession>(std::move(*launch));
  return worker_;
}

std::expected<PreparedRequest, std::string> ApiTransport::prepare_request(std::string_view path) {
  expire_policy();
  if (!deployment_) return std::unexpected(code::kNotInitialized);
  auto target = bound_url(*deployment_, path);
  if (!target) return std::unexpected(target.error());
  // With the switch off or a loopback deployment, the policy is not consulted and the request goes
  // directly. With the switch on, a known policy that is disabled also leads to the direct route.
  if (enabled_ && !bypassed()) {
    // While the switch is on and the panel's wish is unknown, nothing is
    // sent directly: the panel may require its proxy.
    if (!policy_) return std::unexpected(code::kConfigUnavailable);
    if (policy_->enabled) {
      auto session = proxy_route();
      if (!session) return std::unexpected(session.error());
      return PreparedRequest(std::move(*target), std::move(*session));
    }
  }
  auto client = direct_route();
  if (!client) return std::unexpected(client.error());
  return PreparedRequest(std::move(*target), std::move(*client));
}

std::expected<std::shared_ptr<PreparedTest>, std::string> ApiTransport::prepare_test() {
  // The switch is not checked in this method, so a node can be tested while proxying is turned
  // off.
  const Status current = status();
  if (current.bypassed) return std::unexpected(code::kLocalOrigin);
  if (!deployment_) return std::unexpected(code::kNotInitialized);
  if (!current.configured || !current.available) return std::unexpected(code::kNotConfigured);
  // The test counts as running for as long as someone holds the returned pointer, unless
  // shutdown() has cleared the reference.
  if (!test_.expired()) return std::unexpected(code::kTestBusy);
  std::shared_ptr<WorkerSession> session = worker_;
  if (!session) {
    // Only for this test: it ends with the test and is not kept here.
    auto launch = worker_launch();
    if (!launch) return std::unexpected(launch.error());
    session = std::make_shared<WorkerSession>(std::move(*launch));
  }
  auto target = bound_url(*deployment_, kHealthPath);
  if (!target) return std::unexpected(target.error());
  auto test = std::make_shared<PreparedTest>(std::move(*target), std::move(session));
  // Only a weak reference is kept, so the transport does not prolong the test's life, yet
  // shutdown() can still reach its session.
  test_ = test;
  return test;
}

}  // namespace orvalo::api_transport
