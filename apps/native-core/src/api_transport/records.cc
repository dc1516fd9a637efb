#include "api_transport/records.h"

namespace orvalo::api_transport {

Json to_json(const Policy& policy) {
  Json out = Json::object();
  out["enabled"] = policy.enabled;
  out["node_input"] = policy.node_input ? Json(*policy.node_input) : Json(nullptr);
  out["revision"] = policy.revision;
  return out;
}

std::optional<Policy> policy_from_json(const Json& value) {
  auto enabled = base::read_bool(value, "enabled");
  auto revision = base::read_u64(value, "revision");
  if (!enabled || !revision) return std::nullopt;
  Policy policy{.enabled = *enabled, .node_input = std::nullopt, .revision = *revision};
  if (const Json* node = base::member(value, "node_input"); node != nullptr && !node->is_null()) {
    if (!node->is_string()) return std::nullopt;
    policy.node_input = node->get<std::string>();
  }
  return policy;
}

Json to_json(const Status& status) {
  Json out = Json::object();
  out["revision"] = status.revision ? Json(*status.revision) : Json(nullptr);
  out["cached"] = status.cached;
  out["enabled"] = status.enabled;
  out["configured"] = status.configured;
  out["active"] = status.active;
  out["available"] = status.available;
  out["bypassed"] = status.bypassed;
  return out;
}

Json to_json(const HttpResponse& response) {
  Json out = Json::object();
  out["status"] = response.status;
  Json headers = Json::object();
  for (const auto& [name, value] : response.headers) headers[name] = value;
  out["headers"] = std::move(headers);
  Json body = Json::array();
  for (unsigned char byte : response.body) body.push_back(static_cast<unsigned>(byte));
  out["body"] = std::move(body);
  return out;
}

}  // namespace orvalo::api_transport
