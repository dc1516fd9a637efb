#include "api_transport/refresh.h"

#include "api_transport/codes.h"
#include "api_transport/origin.h"
#include "base/json.h"

namespace orvalo::api_transport {
namespace {

ConfigureFailure kept(const char* code) { return ConfigureFailure{code, true}; }
ConfigureFailure dropped(const char* code) { return ConfigureFailure{code, false}; }

// Unicode White_Space as the policy's `node_input` may carry it: ASCII
// spaces and controls, NEL, NBSP and the other space separators.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    static constexpr std::string_view kWide[] = {
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
        "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
        "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    bool matched = false;
    for (std::string_view space : kWide) {
      if (rest.starts_with(space)) {
        i += space.size();
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

std::expected<std::shared_ptr<const HttpsClient>, ConfigureFailure> fetch_client(
    const Route& route) {
  if (const auto* client = std::get_if<std::shared_ptr<const HttpsClient>>(&route)) {
    return *client;
  }
  auto worker = std::get<std::shared_ptr<WorkerSession>>(route)->client();
  if (worker) return std::move(worker->client);
  // A worker that cannot start must not cut the panel off from publishing a
  // better policy: the fetch then goes directly.
  if (worker.error() == code::kStartFailed) {
    if (auto fallback = direct()) return std::move(*fallback);
  }
  return std::unexpected(kept(code::kConfigUnavailable));
}

}  // namespace

RefreshResult fetch_policy(const ConfigureRefresh& refresh) {
  auto client = fetch_client(refresh.route);
  if (!client) return std::unexpected(client.error());

  OutgoingRequest request;
  request.method = "GET";
  request.url = joined_url(refresh.deployment, kPolicyPath);
  request.headers = {{"x-map-token", refresh.map_token}};
  request.limit = kPolicyFetchLimit;
  request.max_body = kMaxPolicyBytes;
  auto answer = (*client)->send(request);
  if (!answer && !answer.error().status) return std::unexpected(kept(code::kConfigUnavailable));

  const std::uint16_t status = answer ? answer->status : *answer.error().status;
  if (status == 404) return NotConfigured{};
  if (status < 200 || status > 299 || !answer) {
    return std::unexpected(dropped(code::kConfigUnavailable));
  }
  if (answer->oversized) return std::unexpected(dropped(code::kConfigInvalid));

  auto value = base::parse_json(answer->body);
  auto policy = value ? policy_from_json(*value) : std::nullopt;
  if (!policy) return std::unexpected(dropped(code::kConfigInvalid));
  if (policy->enabled) {
    const auto& node = policy->node_input;
    if (!node || node->size() > kMaxNodeInputBytes || is_blank(*node)) {
      return std::unexpected(dropped(code::kConfigInvalid));
    }
  }
  return *policy;
}

void PreparedConfigure::execute() const {
  std::lock_guard lock(refresh_->mutex);
  if (!refresh_->result) refresh_->result = fetch_policy(*refresh_);
}

}  // namespace orvalo::api_transport
