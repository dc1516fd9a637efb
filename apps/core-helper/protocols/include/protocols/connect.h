// Opening a proxied TCP connection through one node: given a TCP socket
// already connected to the node's server, run the transport handshakes (TLS,
// WebSocket) and start the node protocol for `target`, then hand back the
// stream that carries the target's bytes.
//
// Ownership: the socket moves in; on success the returned stream owns it, on
// failure it is closed. Threads: call from the socket's executor; the handler
// runs there. The protocols here send their request header without waiting
// for an answer, so a wrong password or a refused target shows up as an
// error on the stream's first read (never as data), not in this handler.
#pragma once

#include "protocols/options.h"
#include "protocols/stream.h"

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace orvalo::protocols {

using ConnectResult = std::expected<std::unique_ptr<Stream>, std::string>;
using ConnectHandler = std::move_only_function<void(ConnectResult)>;

// Time limit for the handshakes (TLS, WebSocket upgrade and writing the
// request header); past it the socket is closed and the handler gets
// "proxy handshake timed out".
inline constexpr std::chrono::seconds kHandshakeTimeout{10};

void async_connect(asio::ip::tcp::socket socket, const ProxyOptions& options, const Target& target,
                   ConnectHandler handler,
                   std::chrono::milliseconds timeout = kHandshakeTimeout);

// Completion-token form, for coroutines:
// `ConnectResult r = co_await connect(std::move(socket), options, target, asio::use_awaitable);`
template <typename Token>
auto connect(asio::ip::tcp::socket socket, const ProxyOptions& options, const Target& target,
             Token&& token, std::chrono::milliseconds timeout = kHandshakeTimeout) {
  return asio::async_initiate<Token, void(ConnectResult)>(
      [&options, &target, timeout](auto handler, asio::ip::tcp::socket s) {
        async_connect(
            std::move(s), options, target,
            [h = std::move(handler)](ConnectResult r) mutable { std::move(h)(std::move(r)); },
            timeout);
      },
      token, std::move(socket));
}

}  // namespace orvalo::protocols
