// TcpStream: a Stream over one connected TCP socket, and dial_tcp, the one
// place where the helper opens TCP connections to the outside (DIRECT and the
// servers of every node). Threads: the io_context thread only.
#pragma once

#include "outbound/outbound.h"

#include <asio.hpp>

#include <expected>
#include <memory>
#include <string>

namespace orvalo::helper {

class TcpStream final : public Stream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket);

  asio::awaitable<std::error_code> wait_readable() override;
  asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<IoResult> write_all(asio::const_buffer buffer) override;
  void shutdown_send() override;
  void close() override;

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

// Resolves `destination` (through context.resolver) and connects to its
// addresses in turn, within context.timeout for the whole attempt. Sets
// TCP_NODELAY: the relay writes what it read, so small writes should leave
// at once.
asio::awaitable<std::expected<std::unique_ptr<TcpStream>, std::string>> dial_tcp(
    const Destination& destination, const DialContext& context);

// Connects to one known endpoint, without a time limit of its own (callers
// wrap it in with_deadline).
asio::awaitable<std::expected<std::unique_ptr<TcpStream>, std::string>> connect_tcp(
    asio::ip::tcp::endpoint endpoint);

}  // namespace orvalo::helper
