/*
 * Turns a host into a list of addresses by trying sources in order: an IP literal needs no query,
 * then come the configured name servers, then the system's. With TUN built in, answers from the
 * session's fake range are recognised, and the system's servers are asked directly for real ones.
 * Both lookups share the server list, the ipv6 switch and the query counter.
 */
#include "outbound/resolver.h"

#include "outbound/dns_client.h"
#if ORVALO_HAVE_TUN
#include "tun/routing.h"
#endif

#include <algorithm>

namespace orvalo::helper {

std::optional<asio::ip::address> parse_ip(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // Asio's parser takes no brackets, so "[::1]" becomes "::1" first.
    host = host.substr(1, host.size() - 2);
  }
  std::error_code error;
  auto address = asio::ip::make_address(std::string(host), error);
  if (error) {
    return std::nullopt;
  }
  return address;
}

#if ORVALO_HAVE_TUN
bool Resolver::is_session_fake(const asio::ip::address& address) {
  return address.is_v4() && tun::is_fake_address(address.to_v4().to_uint());
}

asio::awaitable<std::vector<asio::ip::address>> Resolver::ask_servers(
    const std::vector<asio::ip::udp::endpoint>& servers, const std::string& host) {
  for (const auto& server : servers) {
    std::vector<asio::ip::address> found;
    if (auto v4 = co_await ask_nameserver(server, host, 1)) found = std::move(*v4);
    if (ipv6_) {
      if (auto v6 = co_await ask_nameserver(server, host, 28)) found.insert(found.end(), v6->begin(), v6->end());
    }
    // Filtered before the emptiness test, so a server that gave nothing but fake addresses counts
    // as having no answer and the next one is asked.
    std::erase_if(found, is_session_fake);
    if (!found.empty()) co_return found;
  }
  co_return std::vector<asio::ip::address>{};
}

asio::awaitable<std::expected<std::vector<asio::ip::address>, std::string>> Resolver::resolve_past_capture(
    const std::string& host) {
  if (auto literal = parse_ip(host)) co_return std::vector<asio::ip::address>{*literal};
  queries_.fetch_add(1, std::memory_order_relaxed);
  auto found = co_await ask_servers(nameservers_, host);
  if (found.empty()) found = co_await ask_servers(system_nameservers(), host);
  if (found.empty()) co_return std::unexpected("cannot resolve " + host);
  co_return found;
}
#endif

asio::awaitable<std::expected<std::vector<asio::ip::address>, std::string>> Resolver::resolve(
    const std::string& host) {
  if (auto literal = parse_ip(host)) {
    if (literal->is_v6() && !ipv6_) {
      co_return std::unexpected(std::string("IPv6 is turned off"));
    }
    co_return std::vector<asio::ip::address>{*literal};
  }
  // Counts names, not packets: one lookup adds 1 however many servers are asked. Relaxed order is
  // enough because no other data depends on the counter.
  queries_.fetch_add(1, std::memory_order_relaxed);
  for (const auto& server : nameservers_) {
    std::vector<asio::ip::address> found;
    auto v4 = co_await ask_nameserver(server, host, 1);
    if (v4) found = std::move(*v4);
    if (ipv6_) {
      auto v6 = co_await ask_nameserver(server, host, 28);
      if (v6) found.insert(found.end(), v6->begin(), v6->end());
    }
    // The first server with any address wins and answers are not merged. One failed family does
    // not matter if the other gave something.
    if (!found.empty()) {
      co_return found;
    }
  }
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  // The service is empty because only the addresses are used; dial_tcp adds the port itself.
  auto [error, results] = co_await resolver.async_resolve(
      host, "", asio::ip::resolver_base::numeric_service, use_tuple);
  if (error) {
    co_return std::unexpected("cannot resolve " + host);
  }
  std::vector<asio::ip::address> addresses;
  for (const auto& entry : results) {
    auto address = entry.endpoint().address();
    if (address.is_v6() && !ipv6_) {
      continue;
    }
    // Without this check a repeated address would make dial_tcp try the same endpoint twice.
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(address);
    }
  }
  // dial_tcp tries addresses in list order, so this puts IPv4 first. Being stable, it keeps the
  // resolver's preference within each family: v6a, v4a, v6b, v4b becomes v4a, v4b, v6a, v6b.
  std::stable_partition(addresses.begin(), addresses.end(),
                        [](const asio::ip::address& a) { return a.is_v4(); });
#if ORVALO_HAVE_TUN
  // While a TUN session runs, the system's name server may sit behind the
  // capture; then the session's own DNS answered the system resolver with a
  // fake address. Such a name is asked again of the system's servers, over
  // sockets that keep the normal route (ask_nameserver marks them).
  if (std::any_of(addresses.begin(), addresses.end(), is_session_fake)) {
    // A single fake address discards the whole list; the new answer replaces it and is not merged
    // in.
    auto real = co_await ask_servers(system_nameservers(), host);
    if (real.empty()) co_return std::unexpected("cannot resolve " + host);
    co_return real;
  }
#endif
  // Reached, for example, when a name has only IPv6 addresses and IPv6 is off.
  if (addresses.empty()) {
    co_return std::unexpected("cannot resolve " + host);
  }
  co_return addresses;
}

}  // namespace orvalo::helper
