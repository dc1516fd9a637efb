#include "outbound/tcp_stream.h"

#include "outbound/resolver.h"

namespace orvalo::helper {

TcpStream::TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

asio::awaitable<std::error_code> TcpStream::wait_readable() {
  auto [error] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read,
                                             use_tuple);
  co_return error;
}

asio::awaitable<IoResult> TcpStream::read_some(asio::mutable_buffer buffer) {
  auto [error, bytes] =
      co_await socket_.async_read_some(buffer, use_tuple);
  co_return IoResult{error, bytes};
}

asio::awaitable<IoResult> TcpStream::write_all(asio::const_buffer buffer) {
  auto [error, bytes] =
      co_await asio::async_write(socket_, buffer, use_tuple);
  co_return IoResult{error, bytes};
}

void TcpStream::shutdown_send() {
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void TcpStream::close() {
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

asio::awaitable<std::expected<std::unique_ptr<TcpStream>, std::string>> connect_tcp(
    asio::ip::tcp::endpoint endpoint) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto [error] = co_await socket.async_connect(endpoint, use_tuple);
  if (error) {
    co_return std::unexpected("cannot connect: " + error.message());
  }
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  co_return std::make_unique<TcpStream>(std::move(socket));
}

namespace {

asio::awaitable<std::expected<std::unique_ptr<TcpStream>, std::string>> dial_tcp_unbounded(
    Destination destination, Resolver* resolver) {
  std::vector<asio::ip::address> addresses;
  if (resolver != nullptr) {
    auto resolved = co_await resolver->resolve(destination.host);
    if (!resolved) {
      co_return std::unexpected(resolved.error());
    }
    addresses = std::move(*resolved);
  } else if (auto literal = parse_ip(destination.host)) {
    addresses.push_back(*literal);
  } else {
    co_return std::unexpected("cannot resolve " + destination.host);
  }
  std::string last_error = "no address";
  for (const auto& address : addresses) {
    // Named, not braced in the call: GCC 12 mishandles braced temporaries
    // inside a co_await expression.
    asio::ip::tcp::endpoint endpoint(address, destination.port);
    auto connected = co_await connect_tcp(endpoint);
    if (connected) {
      co_return std::move(*connected);
    }
    last_error = connected.error();
  }
  co_return std::unexpected(last_error);
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<TcpStream>, std::string>> dial_tcp(
    const Destination& destination, const DialContext& context) {
  co_return co_await with_deadline(dial_tcp_unbounded(destination, context.resolver),
                                   context.timeout);
}

}  // namespace orvalo::helper
