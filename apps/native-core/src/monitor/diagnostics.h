// The connectivity check of a running session.
//
// `diagnose(port)` sends a few small HTTPS requests through the session's own
// local HTTP proxy (127.0.0.1:port): one GET to each of four well-known
// services, reporting whether it answered and how fast, and a lookup of the
// exit address the outside world sees (an IP-geolocation service, then a
// trace endpoint as the fallback).
//
// Where the requests go is a setting of ours (`DiagnosticEndpoints`): the
// defaults are the public services; tests and private deployments point them
// elsewhere through the environment (see `from_environment`).
//
// Time limits, set where each request is made: 8 s for any request of the
// check, 5 s for a service check, 4 s for each exit-address lookup. The five
// workers run side by side on short-lived threads that are all joined before
// `diagnose` returns, so the check ends within about 8 s. Bodies of the
// services are never read; exit-address bodies are read with hard caps
// (64 KiB of JSON, 8 KiB of trace text).
//
// Threads: blocking; call from a worker thread without holding the session
// controller's lock. Calls share nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json.h"

namespace orvalo::monitor {

inline constexpr std::chrono::seconds kRequestLimit{8};
inline constexpr std::chrono::seconds kServiceLimit{5};
inline constexpr std::chrono::seconds kExitLookupLimit{4};
inline constexpr std::size_t kMaxGeolocationBody = 65536;
inline constexpr std::size_t kMaxTraceBody = 8192;
inline constexpr std::size_t kMaxOrganizationChars = 160;

namespace message {
inline constexpr const char* kConnectFirst = "ORVALO:connectFirst";
inline constexpr const char* kNetworkFailed = "ORVALO:networkFailed";
}  // namespace message

struct Target {
  std::string name;  // reported as is
  std::string url;   // an https URL
};

struct DiagnosticEndpoints {
  std::array<Target, 4> targets{{
      {"google", "https://www.gstatic.com/generate_204"},
      {"github", "https://github.com/"},
      {"youtube", "https://www.youtube.com/generate_204"},
      {"openai", "https://chatgpt.com/"},
  }};
  // Answers GET / with {"success", "ip", "country_code", "connection": {"org"}}.
  std::string geolocation = "https://ipwho.is/";
  // Answers plain key=value lines, among them ip= and loc=.
  std::string trace = "https://www.cloudflare.com/cdn-cgi/trace";
  // Further trust anchors (PEM file) beside the system's; empty for none.
  std::string extra_ca_file;

  // The defaults, overridden by the environment: ORVALO_DIAGNOSTICS_ENDPOINTS
  // holds a JSON object whose keys "google", "github", "youtube", "openai",
  // "geolocation" and "trace" replace those URLs; ORVALO_EXTRA_CA_FILE names
  // extra trust anchors. A malformed value is ignored.
  static DiagnosticEndpoints from_environment();
};

// The diagnostics result object: ip, country, organization, quality,
// network_type, services (one {name, latency, status} per finished target,
// in target order).
std::expected<Json, std::string> diagnose(std::uint16_t port,
                                          const DiagnosticEndpoints& endpoints =
                                              DiagnosticEndpoints::from_environment());

// Pieces of the check, exposed for tests.
namespace detail {
// The exit-address record from a trace body (nullopt: no usable record).
std::optional<Json> record_from_trace(std::string_view body);
// The result's ip/country/organization keys from an exit-address record.
void describe_exit(const std::optional<Json>& record, Json& result);
}  // namespace detail

}  // namespace orvalo::monitor
