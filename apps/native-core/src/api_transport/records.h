// The transport's plain records: the panel's `Policy`, the `Status` summary
// shown to the web interface, and the panel answer `HttpResponse`.
//
// Values only; any thread. JSON keys and their order are part of the formats
// (the policy endpoint, policy.json and the command's answers).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"

namespace orvalo::api_transport {

// What the panel publishes for its deployment. A known policy without
// `node_input` is how a panel that names no proxy node is represented.
struct Policy {
  bool enabled = false;
  std::optional<std::string> node_input;
  std::uint64_t revision = 0;
  bool operator==(const Policy&) const = default;
};

// {"enabled":…, "node_input":… or null, "revision":…}.
Json to_json(const Policy& policy);
// `enabled` and `revision` are required; a missing or null `node_input` is
// none; any other type is a parse error (nullopt).
std::optional<Policy> policy_from_json(const Json& value);

struct Status {
  std::optional<std::uint64_t> revision;
  bool cached = false;
  bool enabled = false;
  bool configured = false;
  bool active = false;
  bool available = false;
  bool bypassed = false;
  bool operator==(const Status&) const = default;
};

// Keys in the order revision, cached, enabled, configured, active,
// available, bypassed.
Json to_json(const Status& status);

struct HttpResponse {
  std::uint16_t status = 0;
  // Lower-case names; std::map keeps them ordered by name.
  std::map<std::string, std::string> headers;
  std::string body;
};

// {"status":…, "headers":{…}, "body":[bytes as numbers 0–255]}.
Json to_json(const HttpResponse& response);

}  // namespace orvalo::api_transport
