// Who may talk to the loopback browser server.
//
// The server drives the proxy session, so any web page the user has open
// could try to reach it: a cross-site request, or a DNS-rebinding page whose
// host name resolves to 127.0.0.1. A request is admitted only when it comes
// from a loopback peer, names our own loopback authority as its Host, carries
// no foreign Origin, and presents the per-run token (in the start URL once,
// then as a cookie only our origin receives). Pure function: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::shell {

// Cookies are kept per host, not per port, so the name carries the port: two
// runs on different ports do not overwrite each other's token.
std::string token_cookie_name(std::uint16_t port);

struct RequestFacts {
  bool peer_is_loopback = false;
  std::optional<std::string> host;    // the Host header
  std::optional<std::string> origin;  // the Origin header
  std::optional<std::string> cookie;  // the Cookie header
  std::optional<std::string> query_token;  // ?token= in the address
  std::optional<std::string> header_token;  // X-Orvalo-Token, for scripted clients
};

enum class Admission {
  kRefused,
  kAdmitted,
  // The token came in the address and was right: set the cookie and send the
  // browser to the same page without the token.
  kAdmittedSetCookie,
};

Admission admit_request(const RequestFacts& facts, std::uint16_t port, std::string_view token);

// The value of one cookie in a Cookie header, if present.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

}  // namespace orvalo::shell
