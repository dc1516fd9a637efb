// UDP through a node: a `PacketSession` sends datagrams to any target via the
// node and hands back the answers with the address they came from. Spoken
// for Shadowsocks (its UDP relay: each datagram sealed on its own and sent to
// the server's UDP port).
//
// Ownership: the session owns its UDP socket. Threads: as for `Stream`, one
// executor, at most one send and one receive outstanding; keep the session
// alive until its handlers have run. Only datagrams from the node's server
// that authenticate are delivered; anything else is dropped unseen.
#pragma once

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

}  // namespace orvalo::protocols
