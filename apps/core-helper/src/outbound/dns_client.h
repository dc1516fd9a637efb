// A plain DNS client over UDP for the user's own name servers (the
// settings' DNS lists with `custom` on): one A or AAAA question per
// server, answered within 2 s or the next server is asked. Only servers
// given as an IP address or a udp:// URL with an IP host are spoken to here;
// other kinds (DNS over HTTPS or TLS, servers named by host name) are left to
// the system resolver. Message building and parsing are pure functions.
// Threads: the calling coroutine's executor.
#pragma once

#include "outbound/asio_compat.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::helper {

// The UDP servers among settings entries ("1.2.3.4", "udp://[::1]:5353").
std::vector<asio::ip::udp::endpoint> udp_nameservers(const std::vector<std::string>& entries);

// The name servers of a resolv.conf text: every "nameserver ADDRESS" line,
// in order, on port 53.
std::vector<asio::ip::udp::endpoint> resolv_conf_nameservers(std::string_view text);

// The system's own name servers: those of /etc/resolv.conf, or, when that
// names only a local stub (systemd-resolved's 127.0.0.53), the servers the
// stub itself asks (/run/systemd/resolve/resolv.conf). Reads small files.
std::vector<asio::ip::udp::endpoint> system_nameservers();

std::string dns_query(std::uint16_t id, const std::string& name, std::uint16_t type);
// Addresses in the answer to query `id`; nothing when it is not one.
std::optional<std::vector<asio::ip::address>> dns_answer(const std::string& message,
                                                          std::uint16_t id);

// Asks `server` for the `type` (1 = A, 28 = AAAA) records of `name`.
asio::awaitable<std::optional<std::vector<asio::ip::address>>> ask_nameserver(
    asio::ip::udp::endpoint server, std::string name, std::uint16_t type);

}  // namespace orvalo::helper
