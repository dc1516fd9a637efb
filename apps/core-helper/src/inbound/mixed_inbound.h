// The mixed listener: one TCP port that takes both HTTP proxy requests
// (CONNECT and absolute-form requests) and SOCKS5 (CONNECT and UDP
// ASSOCIATE), told apart by the first byte (5 is SOCKS5). With credentials
// set, HTTP clients must send basic proxy authentication and SOCKS5 clients
// the user/password sub-negotiation with the same user and password.
// Each client's handshake must finish within 30 s, so a slow or silent
// client costs one coroutine and never delays the others.
// Owned by the session. There is one acceptor per worker executor, all on
// the same port; each accepted client is served whole on the worker that
// accepted it.
#pragma once

#include "inbound/dispatcher.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalo::helper {

struct InboundCredentials {
  std::string user;
  std::string password;
};

class MixedInbound {
 public:
  MixedInbound(asio::any_io_executor executor, std::vector<asio::any_io_executor> workers,
               Dispatcher& dispatcher, std::optional<InboundCredentials> credentials);

  // Binds `address` on an ephemeral port and starts accepting; returns the port.
  std::expected<std::uint16_t, std::string> listen(const asio::ip::address& address);
  void close();
  std::uint16_t port() const { return port_; }

 private:
  asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor& acceptor);

  asio::any_io_executor executor_;
  std::vector<asio::any_io_executor> workers_;
  Dispatcher& dispatcher_;
  std::optional<InboundCredentials> credentials_;
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors_;
  std::uint16_t port_ = 0;
};

// Handshake time limit for every client of the listener.
inline constexpr std::chrono::seconds kInboundHandshakeTimeout{30};

// Constant-time comparison for the proxy password.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace orvalo::helper
