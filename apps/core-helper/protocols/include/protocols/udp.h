// UDP through a node: a `PacketSession` sends datagrams to a target via the
// node and hands back the answers with the address they came from.
// Shadowsocks uses its UDP relay (each datagram sealed on its own and sent to
// the server's UDP port, any target); Trojan carries datagrams for any target
// inside its TLS stream; VMess and VLESS carry the datagrams of one target
// (the one the session was opened for) inside their streams.
//
// Ownership: the session owns its UDP socket. Threads: as for `Stream`, one
// executor, at most one send and one receive outstanding; keep the session
// alive until its handlers have run. Only datagrams from the node's server
// that authenticate are delivered; anything else is dropped unseen.
#pragma once

#include "protocols/connect.h"
#include "protocols/options.h"
#include "protocols/stream.h"

#include <expected>
#include <memory>
#include <string>

namespace orvalo::protocols {

using ReceiveHandler = std::move_only_function<void(std::error_code, Target source, std::size_t)>;

class PacketSession {
 public:
  virtual ~PacketSession() = default;
  // Sends one datagram of `payload` to `target` (copied before return).
  virtual void async_send(const Target& target, asio::const_buffer payload, DoneHandler handler) = 0;
  // Receives one answer; a payload longer than `buffer` is cut to its size.
  virtual void async_receive(asio::mutable_buffer buffer, ReceiveHandler handler) = 0;
  virtual void close() = 0;
};

// Opens a Shadowsocks UDP session to `server` (the node's address, already
// resolved). Fails for options that are not a Shadowsocks node.
std::expected<std::unique_ptr<PacketSession>, std::string> open_shadowsocks_udp(
    asio::any_io_executor executor, const ProxyOptions& options, const asio::ip::udp::endpoint& server);

using PacketSessionResult = std::expected<std::unique_ptr<PacketSession>, std::string>;
using PacketConnectHandler = std::move_only_function<void(PacketSessionResult)>;

// Opens a UDP session of a Trojan, VMess or VLESS node over a TCP socket
// connected to its server, through the node's transports; `target` is the
// only destination for VMess and VLESS (sends elsewhere fail with
// asio::error::invalid_argument), and the first one for Trojan. Datagrams of
// VMess are at most 8176 bytes.
void async_connect_udp(asio::ip::tcp::socket socket, const ProxyOptions& options, const Target& target,
                       PacketConnectHandler handler,
                       std::chrono::milliseconds timeout = kHandshakeTimeout);

}  // namespace orvalo::protocols
