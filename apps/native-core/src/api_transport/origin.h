// Which panel origins the transport accepts, and how a request path is
// joined to the bound deployment without leaving it.
//
// A deployment origin is an https URL (plain http only for a loopback host)
// with no user information, query or fragment; a path is allowed. Request
// paths are joined to it textually and the result must still have the
// deployment's origin, so a caller's path can never steer a request (or the
// map token that goes with it) to another host.
//
// Plain functions on values; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "url/url.h"

namespace orvalo::api_transport {

// True for `localhost` (any case, trailing dots ignored), 127.0.0.0/8, ::1
// and IPv4-mapped 127.0.0.0/8. Brackets around IPv6 literals are ignored.
bool is_loopback_host(std::string_view host);

// The parsed origin, or API_PROXY_ORIGIN_INVALID.
std::expected<url::Url, std::string> validate_origin(std::string_view text);

// The deployment's URL text with trailing '/' removed, then `path`, parsed;
// API_PROXY_ORIGIN_INVALID when the path does not start with a single '/',
// contains '\' or '#', or the joined URL leaves the deployment's origin.
std::expected<url::Url, std::string> bound_url(const url::Url& deployment, std::string_view path);

// The deployment's URL text with trailing '/' removed, followed by `path`
// (no checks: for the transport's own fixed paths).
std::string joined_url(const url::Url& deployment, std::string_view path);

}  // namespace orvalo::api_transport
