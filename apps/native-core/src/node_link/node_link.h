// Share-link conversion for the API proxy worker.
//
// The panel may publish the node that carries panel requests as a share link
// (vmess://, vless://, trojan://, ss://, hysteria2:// or hy2://, tuic://,
// socks:// or socks5://, http:// or https://) or as a Clash proxy mapping in
// YAML or JSON. `configuration` turns that text into a complete runtime
// configuration: the one proxy, renamed `Internal API`, the select group
// `Internal` holding it and the single rule "MATCH,Internal", passed through
// the runtime configuration generator (so it is screened and gets the fixed,
// loopback-only core settings). Its messages are English and internal: the
// caller reports any failure as its own error code.
//
// A proxy built from a link is a JSON object (nlohmann::json keeps its keys
// sorted), so its keys are written in byte order; a mapping given as YAML
// keeps its own order.
//
// Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalo::node_link {

inline constexpr std::size_t kMaxInputBytes = 32 * 1024;
inline constexpr const char* kProxyName = "Internal API";
inline constexpr const char* kGroupName = "Internal";

std::expected<std::string, std::string> configuration(std::string_view input);

// Lenient base64: standard alphabet with padding, without padding, then the
// URL-safe alphabet with and without padding; the first that decodes wins and
// the bytes must be UTF-8. Otherwise "Invalid proxy link".
std::expected<std::string, std::string> decode(std::string_view text);

// Percent-decoding: "%" and two hex digits become that byte, everything else
// ('+' included) stays; invalid UTF-8 in the result becomes U+FFFD.
std::string percent(std::string_view text);

// Adds the options of `network` to a proxy: nothing for "" and "tcp";
// `network` and `ws-opts` (path, "/" when empty, and a Host header) for "ws";
// `network` and `grpc-opts` (service name = path) for "grpc". Any other
// network fails with "Use a Clash mapping for this transport".
std::expected<void, std::string> transport(nlohmann::json& proxy, std::string_view network, std::string_view path,
                                           std::string_view host);

}  // namespace orvalo::node_link
