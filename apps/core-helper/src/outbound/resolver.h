// The helper's name resolution: the system resolver through Asio (which runs
// getaddrinfo on its own background thread, so the io_context never blocks),
// filtered by the session's ipv6 setting, with a count of the queries made for
// the `dns_queries` figure. One Resolver per session; `resolve` may run on
// any executor and from several threads at once (the ipv6 switch is set
// before the data plane starts). Each lookup is bounded by the dial time
// limit of its caller. While a TUN session captures the system's own name
// server, a fake answer from the session is asked again of the system's
// servers past the capture (see resolve).
#pragma once

#include "outbound/asio_compat.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace orvalo::helper {

class Resolver {
 public:
  Resolver() = default;

  void set_ipv6(bool enabled) { ipv6_ = enabled; }
  // The user's own UDP name servers, asked before the system resolver.
  void set_nameservers(std::vector<asio::ip::udp::endpoint> servers) { nameservers_ = std::move(servers); }
  bool ipv6() const { return ipv6_; }
  std::uint64_t queries() const { return queries_.load(); }

  // Addresses of `host`: an IP literal is returned as it is (no query);
  // otherwise IPv4 first, then IPv6 when enabled. Empty means "not found".
  asio::awaitable<std::expected<std::vector<asio::ip::address>, std::string>> resolve(
      const std::string& host);

#if ORVALO_HAVE_TUN
  // The same without the system resolver: the user's servers, then the
  // system's servers asked directly over sockets that keep the normal route
  // while a TUN session runs, fake answers dropped. For answers a TUN session
  // gives in its clients' place, which must never come back to itself.
  asio::awaitable<std::expected<std::vector<asio::ip::address>, std::string>> resolve_past_capture(
      const std::string& host);
#endif

 private:
#if ORVALO_HAVE_TUN
  // An address from the running TUN session's fake range.
  static bool is_session_fake(const asio::ip::address& address);
  // `host` asked of `servers` directly, fake answers dropped; empty when none knew it.
  asio::awaitable<std::vector<asio::ip::address>> ask_servers(
      const std::vector<asio::ip::udp::endpoint>& servers, const std::string& host);
#endif
  bool ipv6_ = true;
  std::vector<asio::ip::udp::endpoint> nameservers_;
  std::atomic<std::uint64_t> queries_{0};
};

// Parses an IP literal ("1.2.3.4", "::1", "[::1]"); nothing when `host` is a name.
std::optional<asio::ip::address> parse_ip(std::string_view host);

}  // namespace orvalo::helper
