// Checks one DNS server entry of the user's settings.
//
// An entry is a plain IP address or a udp/tcp/tls/https URL. Entries that
// would send the core's queries back to its own DNS listener (loopback port
// 53) are refused, since that loops every lookup. Thread-safe, no state.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvalo::settings_detail {

// `label` names the list in messages ("nameserver", "proxy nameserver", ...);
// `ip_only` is set for the bootstrap list. Nothing, or the user message.
std::expected<void, std::string> check_dns_server(std::string_view entry, std::string_view label,
                                                  bool ip_only);

// True when `text` holds a Unicode White_Space character (decoded as UTF-8;
// bytes that do not decode are not whitespace).
bool has_whitespace(std::string_view text);

}  // namespace orvalo::settings_detail
