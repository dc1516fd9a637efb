// The share-link readers behind `configuration`: each turns one link into a
// proxy object with sorted keys, or an English message. Internal to node_link.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalo::node_link {

// "vmess://" + base64 of a JSON object.
std::expected<nlohmann::json, std::string> vmess_proxy(std::string_view link);
// ss, vless, trojan, socks/socks5, http/https, tuic, hysteria2/hy2 links.
std::expected<nlohmann::json, std::string> url_proxy(std::string_view link);

}  // namespace orvalo::node_link
