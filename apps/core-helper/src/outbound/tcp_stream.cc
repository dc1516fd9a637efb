#include "outbound/tcp_stream.h"

#include <sys/socket.h>
#if ORVALO_HAVE_TUN
#include "tun/routing.h"
#endif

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
  // close() alone ends pending operations and sends the FIN; a shutdown
  // first would only cost another system call per socket.
  std::error_code ignored;
  socket_.close(ignored);
}

namespace {

// While a TUN session captures all traffic, the helper's own connections
// carry its mark so they keep the normal route (tun/routing.h).
void mark_for_tun(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& endpoint) {
#if ORVALO_HAVE_TUN
  const std::uint32_t mark = tun::socket_mark();
  if (mark == 0) {
    return;
  }
  std::error_code error;
  socket.open(endpoint.protocol(), error);
  if (!error) {
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_MARK, &mark, sizeof mark);
  }
#else
  (void)socket;
  (void)endpoint;
#endif
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<TcpStream>, std::string>> connect_tcp(
    asio::ip::tcp::endpoint endpoint) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  mark_for_tun(socket, endpoint);
  auto [error] = co_await socket.async_connect(endpoint, use_tuple);
  if (error) {
    co_return std::unexpected("cannot connect: " + error.message());
  }
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  co_return std::make_unique<TcpStream>(std::move(socket));
}

namespace {

// The socket being connected lives in a state shared with the deadline
// timer's handler, so the handler can close it on expiry and never outlives
// what it touches (no extra coroutine per dial).
struct Connecting {
  explicit Connecting(asio::any_io_executor executor) : socket(std::move(executor)) {}
  asio::ip::tcp::socket socket;
  bool timed_out = false;
};

asio::awaitable<std::expected<std::unique_ptr<TcpStream>, std::string>> connect_before(
    asio::ip::tcp::endpoint endpoint, std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<Connecting>(executor);
  asio::steady_timer timer(executor, deadline);
  timer.async_wait([state](std::error_code error) {
    if (!error) {
      state->timed_out = true;
      std::error_code ignored;
      state->socket.close(ignored);
    }
  });
  mark_for_tun(state->socket, endpoint);
  auto [error] = co_await state->socket.async_connect(endpoint, use_tuple);
  timer.cancel();
  if (state->timed_out) {
    co_return std::unexpected(std::string("timed out"));
  }
  if (error) {
    co_return std::unexpected("cannot connect: " + error.message());
  }
  std::error_code ignored;
  state->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  co_return std::make_unique<TcpStream>(std::move(state->socket));
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<TcpStream>, std::string>> dial_tcp(
    const Destination& destination, const DialContext& context) {
  auto deadline = std::chrono::steady_clock::now() + context.timeout;
  std::vector<asio::ip::address> addresses;
  if (auto literal = parse_ip(destination.host)) {
    if (literal->is_v6() && context.resolver != nullptr && !context.resolver->ipv6()) {
      co_return std::unexpected(std::string("IPv6 is turned off"));
    }
    addresses.push_back(*literal);
  } else if (context.resolver != nullptr) {
    auto resolved = co_await with_deadline(context.resolver->resolve(destination.host), context.timeout);
    if (!resolved) {
      co_return std::unexpected(resolved.error());
    }
    addresses = std::move(*resolved);
  } else {
    co_return std::unexpected("cannot resolve " + destination.host);
  }
  std::string last_error = "no address";
  for (const auto& address : addresses) {
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return std::unexpected(std::string("timed out"));
    }
    // Named, not braced in the call: GCC 12 mishandles braced temporaries
    // inside a co_await expression.
    asio::ip::tcp::endpoint endpoint(address, destination.port);
    auto connected = co_await connect_before(endpoint, deadline);
    if (connected) {
      co_return std::move(*connected);
    }
    last_error = connected.error();
  }
  co_return std::unexpected(last_error);
}

}  // namespace orvalo::helper
