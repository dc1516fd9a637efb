// One panel request: the route it takes and how it is sent.
//
// `ApiTransport::prepare_request` (under the transport's lock) fixes the URL
// inside the bound deployment and the route; `PreparedRequest::send` (without
// the lock, so requests run in parallel) checks the method and body, sends,
// and returns the panel's answer unchanged in substance: 3xx, 4xx and 5xx
// answers are results, not errors.
//
// Both routes are shared by reference count: the direct client is the
// transport's one direct HTTPS client; the proxy route is the worker session,
// whose client is fetched at send time (which may launch the worker). Any
// thread; `send` blocks for up to 20 s (the clients' request limit), plus a
// worker launch on the proxy route.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api_transport/https_client.h"
#include "api_transport/records.h"
#include "api_transport/worker.h"
#include "url/url.h"

namespace orvalo::api_transport {

// Request and response bodies are each bounded at 8 MiB.
inline constexpr std::size_t kMaxPanelBody = 8u * 1024 * 1024;
// The total limit of every request of the direct and the worker's client.
inline constexpr std::chrono::seconds kRequestLimit{20};

using Route = std::variant<std::shared_ptr<const HttpsClient>, std::shared_ptr<WorkerSession>>;

// A new direct HTTPS client (no system proxy, no redirects, 20 s per
// request), or API_PROXY_TRANSPORT_FAILED.
std::expected<std::shared_ptr<const HttpsClient>, std::string> direct();

// GET, POST, PUT, PATCH, DELETE, HEAD and OPTIONS, exactly in upper case.
bool is_allowed_method(std::string_view method);

// The caller's headers as sent, in the map's order, without Host,
// Connection, Content-Length, Proxy-Connection and Proxy-Authorization (in
// any letter case): the client owns those.
HeaderList outgoing_headers(const std::map<std::string, std::string>& headers);

// The answer's headers as handed back: lower-case names, the last value of a
// repeated name, and only values of visible ASCII, spaces and tabs.
std::map<std::string, std::string> kept_response_headers(const HeaderList& headers);

class PreparedRequest {
 public:
  PreparedRequest(url::Url url, Route route) : url_(std::move(url)), route_(std::move(route)) {}

  // Errors: API_PROXY_REQUEST_INVALID (method, body over 8 MiB; nothing is
  // sent), the worker session's codes, API_PROXY_REQUEST_FAILED (sending or
  // reading failed, an invalid header, the 20 s limit),
  // API_PROXY_RESPONSE_TOO_LARGE (an answer body over 8 MiB).
  std::expected<HttpResponse, std::string> send(std::string_view method,
                                                const std::map<std::string, std::string>& headers,
                                                const std::optional<std::string>& body) const;

  const url::Url& url() const { return url_; }
  const Route& route() const { return route_; }

 private:
  url::Url url_;
  Route route_;
};

}  // namespace orvalo::api_transport
