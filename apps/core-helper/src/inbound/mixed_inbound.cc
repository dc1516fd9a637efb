#include "inbound/mixed_inbound.h"

#include "inbound/proxy_handlers.h"
#include "inbound/relay.h"
#include "inbound/handshake_watchdog.h"

#include <openssl/crypto.h>

namespace orvalo::helper {

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

MixedInbound::MixedInbound(asio::any_io_executor executor,
                           std::vector<asio::any_io_executor> workers, Dispatcher& dispatcher,
                           std::optional<InboundCredentials> credentials)
    : executor_(executor),
      workers_(std::move(workers)),
      dispatcher_(dispatcher),
      credentials_(std::move(credentials)) {
  if (workers_.empty()) {
    workers_.push_back(executor_);
  }
}

namespace {

using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

std::error_code open_acceptor(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint) {
  std::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.set_option(ReusePort(true), error);
  if (!error && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), error);
  // Accepted sockets inherit TCP_NODELAY from the listener on Linux.
  if (!error) acceptor.set_option(asio::ip::tcp::no_delay(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  return error;
}

}  // namespace

std::expected<std::uint16_t, std::string> MixedInbound::listen(const asio::ip::address& address) {
  // One acceptor per worker on the same port (SO_REUSEPORT): the kernel
  // spreads new clients over the workers, and each is accepted and served on
  // one thread without a hand-over.
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors;
  std::uint16_t port = 0;
  for (const auto& worker : workers_) {
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(worker);
    asio::ip::tcp::endpoint endpoint(address, port);
    if (auto error = open_acceptor(*acceptor, endpoint)) {
      std::error_code ignored;
      for (auto& opened : acceptors) opened->close(ignored);
      acceptor->close(ignored);
      return std::unexpected("无法打开本地代理端口: " + error.message());
    }
    std::error_code ignored;
    port = acceptor->local_endpoint(ignored).port();
    acceptors.push_back(std::move(acceptor));
  }
  port_ = port;
  acceptors_ = std::move(acceptors);
  for (auto& acceptor : acceptors_) {
    asio::co_spawn(acceptor->get_executor(), accept_loop(*acceptor), asio::detached);
  }
  return port_;
}

void MixedInbound::close() {
  // Each acceptor belongs to its worker thread: the close is handed over.
  for (auto& acceptor : acceptors_) {
    auto* raw = acceptor.get();
    asio::post(raw->get_executor(), [raw] {
      std::error_code ignored;
      raw->close(ignored);
    });
  }
}

namespace {

asio::awaitable<void> serve_client(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint source,
                                   Dispatcher& dispatcher,
                                   const std::optional<InboundCredentials>& credentials) {
  asio::ip::tcp::endpoint local;
  if (dispatcher.wants_process()) {
    std::error_code ignored;
    local = socket.local_endpoint(ignored);
  }
  auto client = std::make_unique<TcpStream>(std::move(socket));
  ClientContext context{dispatcher, credentials, source, local};
  // A client that does not finish its handshake in time is cut off.
  HandshakeWatchdog watchdog(co_await asio::this_coro::executor, client.get(),
                             kInboundHandshakeTimeout);
  context.watchdog = &watchdog;
  // The first bytes decide the protocol (5 is SOCKS5); they stay in the
  // handler's buffer.
  std::string first(512, '\0');
  auto read = co_await client->read_some(asio::buffer(first));
  if (read.error || read.bytes == 0) {
    co_return;
  }
  first.resize(read.bytes);
  if (first[0] == 5) {
    co_await serve_socks5(std::move(client), std::move(first), context);
  } else {
    co_await serve_http(std::move(client), std::move(first), context);
  }
  co_return;
}

}  // namespace

asio::awaitable<void> MixedInbound::accept_loop(asio::ip::tcp::acceptor& acceptor) {
  auto executor = acceptor.get_executor();
  for (;;) {
    // The accept itself reports the client's address (no extra call).
    asio::ip::tcp::endpoint peer;
    auto [error, socket] = co_await acceptor.async_accept(peer, use_tuple);
    if (error) {
      if (error == asio::error::operation_aborted || !acceptor.is_open()) {
        co_return;
      }
      // Out of descriptors and the like: pause briefly instead of spinning.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    asio::co_spawn(
        executor,
        [](asio::ip::tcp::socket s, asio::ip::tcp::endpoint p, Dispatcher& d,
           const std::optional<InboundCredentials>& c) -> asio::awaitable<void> {
          try {
            co_await serve_client(std::move(s), p, d, c);
          } catch (const std::exception&) {
            // A failure of one client never reaches the others.
          }
          co_return;
        }(std::move(socket), peer, dispatcher_, credentials_),
        asio::detached);
  }
  co_return;
}

asio::awaitable<void> carry(Stream& client, DispatchOutcome outcome, Dispatcher& dispatcher) {
  auto record = outcome.record;
  Stream* remote = outcome.stream.get();
  Stream* client_ptr = &client;
  // "close-connection" arrives on the control thread; the close itself runs
  // here, on this connection's executor, and only while the streams live.
  auto executor = co_await asio::this_coro::executor;
  auto ended = std::make_shared<bool>(false);
  dispatcher.traffic().set_closer(record->id, [executor, ended, remote, client_ptr] {
    asio::post(executor, [ended, remote, client_ptr] {
      if (!*ended) {
        remote->close();
        client_ptr->close();
      }
    });
  });
  co_await relay(client, *remote, *record, dispatcher.traffic());
  *ended = true;
  remote->close();
  client.close();
  dispatcher.traffic().finish(record->id);
  co_return;
}

Destination split_authority(std::string_view authority, std::uint16_t default_port) {
  Destination destination;
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return {};
    }
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') {
      port = authority.substr(close + 2);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos &&
                                                 authority.find(':') == colon) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  destination.host = std::string(host);
  if (port.empty()) {
    destination.port = default_port;
    return destination;
  }
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9' || value > 65535) {
      destination.port = 0;
      return destination;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  destination.port = value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
  return destination;
}

}  // namespace orvalo::helper
