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
      credentials_(std::move(credentials)),
      acceptor_(executor) {}

std::expected<std::uint16_t, std::string> MixedInbound::listen(const asio::ip::address& address) {
  std::error_code error;
  asio::ip::tcp::endpoint endpoint(address, 0);
  acceptor_.open(endpoint.protocol(), error);
  if (!error) {
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
  }
  if (!error && address.is_v6()) {
    acceptor_.set_option(asio::ip::v6_only(false), error);
  }
  if (!error) {
    acceptor_.bind(endpoint, error);
  }
  if (!error) {
    acceptor_.listen(asio::socket_base::max_listen_connections, error);
  }
  if (error) {
    close();
    return std::unexpected("无法打开本地代理端口: " + error.message());
  }
  port_ = acceptor_.local_endpoint(error).port();
  asio::co_spawn(executor_, accept_loop(), asio::detached);
  return port_;
}

void MixedInbound::close() {
  std::error_code ignored;
  acceptor_.close(ignored);
}

namespace {

asio::awaitable<void> serve_client(asio::ip::tcp::socket socket, Dispatcher& dispatcher,
                                   const std::optional<InboundCredentials>& credentials) {
  std::error_code error;
  auto source = socket.remote_endpoint(error);
  if (error) {
    co_return;
  }
  socket.set_option(asio::ip::tcp::no_delay(true), error);
  auto client = std::make_unique<TcpStream>(std::move(socket));
  ClientContext context{dispatcher, credentials, source, {}};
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

asio::awaitable<void> MixedInbound::accept_loop() {
  for (;;) {
    // Each client is served whole on one worker thread, taken in turn.
    auto worker = workers_.empty() ? executor_ : workers_[next_worker_++ % workers_.size()];
    auto [error, socket] = co_await acceptor_.async_accept(worker, use_tuple);
    if (error) {
      if (error == asio::error::operation_aborted || !acceptor_.is_open()) {
        co_return;
      }
      // Out of descriptors and the like: pause briefly instead of spinning.
      asio::steady_timer pause(executor_, std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    asio::co_spawn(
        worker,
        [](asio::ip::tcp::socket s, Dispatcher& d,
           const std::optional<InboundCredentials>& c) -> asio::awaitable<void> {
          try {
            co_await serve_client(std::move(s), d, c);
          } catch (const std::exception&) {
            // A failure of one client never reaches the others.
          }
        }(std::move(socket), dispatcher_, credentials_),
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
