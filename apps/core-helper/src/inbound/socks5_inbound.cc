#include "inbound/proxy_handlers.h"

#include "inbound/handshake_watchdog.h"

#include "outbound/resolver.h"
#include "outbound/stream_util.h"

#include <algorithm>
#include <array>
#include <map>

namespace orvalo::helper {
namespace {

enum Reply : unsigned char {
  kSucceeded = 0,
  kGeneralFailure = 1,
  kNotAllowed = 2,
  kHostUnreachable = 4,
  kCommandNotSupported = 7,
  kAddressNotSupported = 8,
};

std::string reply(Reply code, const asio::ip::udp::endpoint* bound = nullptr) {
  std::string out{'\x05', static_cast<char>(code), '\x00'};
  if (bound != nullptr && bound->address().is_v6()) {
    out.push_back(4);
    auto bytes = bound->address().to_v6().to_bytes();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    out.push_back(1);
    std::array<unsigned char, 4> bytes{};
    if (bound != nullptr) {
      bytes = bound->address().to_v4().to_bytes();
    }
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::uint16_t port = bound != nullptr ? bound->port() : 0;
  out.push_back(static_cast<char>(port >> 8));
  out.push_back(static_cast<char>(port & 0xff));
  return out;
}

// Reads ATYP, address and port of a request; nothing on a bad address type.
asio::awaitable<std::optional<Destination>> read_address(Stream& stream) {
  unsigned char type = 0;
  if (co_await read_exact(stream, asio::buffer(&type, 1))) {
    co_return std::nullopt;
  }
  Destination destination;
  if (type == 1) {
    std::array<unsigned char, 4> bytes{};
    if (co_await read_exact(stream, asio::buffer(bytes))) {
      co_return std::nullopt;
    }
    destination.host = asio::ip::address_v4(bytes).to_string();
  } else if (type == 4) {
    std::array<unsigned char, 16> bytes{};
    if (co_await read_exact(stream, asio::buffer(bytes))) {
      co_return std::nullopt;
    }
    destination.host = asio::ip::address_v6(bytes).to_string();
  } else if (type == 3) {
    unsigned char length = 0;
    if (co_await read_exact(stream, asio::buffer(&length, 1)) || length == 0) {
      co_return std::nullopt;
    }
    destination.host.resize(length);
    if (co_await read_exact(stream, asio::buffer(destination.host))) {
      co_return std::nullopt;
    }
  } else {
    co_return std::nullopt;
  }
  std::array<unsigned char, 2> port{};
  if (co_await read_exact(stream, asio::buffer(port))) {
    co_return std::nullopt;
  }
  destination.port = static_cast<std::uint16_t>((port[0] << 8) | port[1]);
  co_return destination;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

Metadata metadata_for(const Destination& destination, const ClientContext& context,
                      const char* network) {
  Metadata metadata;
  metadata.network = network;
  metadata.host = lower(destination.host);
  if (auto ip = parse_ip(destination.host)) {
    metadata.destination_ip = *ip;
    metadata.host.clear();
  }
  metadata.destination_port = destination.port;
  metadata.source_ip = context.source.address();
  metadata.source_port = context.source.port();
  if (context.local.port() != 0) {
    metadata.inbound_ip = context.local.address();
    metadata.inbound_port = context.local.port();
  }
  return metadata;
}

// The SOCKS5 greeting and, when required, the user/password check.
asio::awaitable<bool> negotiate(Stream& client, const ClientContext& context) {
  unsigned char count = 0;
  if (co_await read_exact(client, asio::buffer(&count, 1)) || count == 0) {
    co_return false;
  }
  std::string methods(count, '\0');
  if (co_await read_exact(client, asio::buffer(methods))) {
    co_return false;
  }
  const unsigned char wanted = context.credentials ? 2 : 0;
  if (methods.find(static_cast<char>(wanted)) == std::string::npos) {
    static const std::string kNoMethod("\x05\xff", 2);
    co_await client.write_all(asio::buffer(kNoMethod));
    co_return false;
  }
  std::string choice{'\x05', static_cast<char>(wanted)};
  if ((co_await client.write_all(asio::buffer(choice))).error) {
    co_return false;
  }
  if (!context.credentials) {
    co_return true;
  }
  std::array<unsigned char, 2> head{};
  if (co_await read_exact(client, asio::buffer(head)) || head[0] != 1) {
    co_return false;
  }
  std::string user(head[1], '\0');
  if (co_await read_exact(client, asio::buffer(user))) {
    co_return false;
  }
  unsigned char password_length = 0;
  if (co_await read_exact(client, asio::buffer(&password_length, 1))) {
    co_return false;
  }
  std::string password(password_length, '\0');
  if (co_await read_exact(client, asio::buffer(password))) {
    co_return false;
  }
  bool ok = same_secret(user, context.credentials->user) &
            same_secret(password, context.credentials->password);
  std::string status{'\x01', ok ? '\x00' : '\x01'};
  co_await client.write_all(asio::buffer(status));
  co_return ok;
}

struct Handshake {
  unsigned char command = 0;
  Destination destination;
};

asio::awaitable<std::expected<Handshake, std::string>> handshake(Stream& client,
                                                                 const ClientContext& context) {
  if (!co_await negotiate(client, context)) {
    co_return std::unexpected(std::string("negotiation failed"));
  }
  std::array<unsigned char, 3> head{};
  if (co_await read_exact(client, asio::buffer(head)) || head[0] != 5) {
    co_return std::unexpected(std::string("bad request"));
  }
  auto destination = co_await read_address(client);
  if (!destination) {
    auto answer = reply(kAddressNotSupported);
    co_await client.write_all(asio::buffer(answer));
    co_return std::unexpected(std::string("bad address"));
  }
  co_return Handshake{head[1], std::move(*destination)};
}

// UDP ASSOCIATE: datagrams from the client go out through DIRECT (the only
// outbound that carries UDP here) until the client's TCP connection ends.
asio::awaitable<void> udp_associate(Stream& control, const ClientContext& context) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::udp::socket inbound(executor);
  asio::ip::udp::socket outbound(executor);
  std::error_code error;
  asio::ip::udp::endpoint bind_point(context.local.address(), 0);
  inbound.open(bind_point.protocol(), error);
  if (!error) inbound.bind(bind_point, error);
  if (!error) {
    outbound.open(asio::ip::udp::v6(), error);
    if (!error) outbound.set_option(asio::ip::v6_only(false), error);
    if (!error) outbound.bind({asio::ip::address_v6::any(), 0}, error);
    if (error) {
      outbound.close(error);
      outbound.open(asio::ip::udp::v4(), error);
      if (!error) outbound.bind({asio::ip::address_v4::any(), 0}, error);
    }
  }
  if (error) {
    auto answer = reply(kGeneralFailure);
    co_await control.write_all(asio::buffer(answer));
    co_return;
  }
  auto bound = inbound.local_endpoint(error);
  auto answer = reply(kSucceeded, &bound);
  if ((co_await control.write_all(asio::buffer(answer))).error) {
    co_return;
  }

  Dispatcher& dispatcher = context.dispatcher;
  std::shared_ptr<ConnectionRecord> record;
  auto ended = std::make_shared<bool>(false);
  asio::ip::udp::endpoint client_endpoint;
  bool have_client = false;

  auto client_to_remote = [&]() -> asio::awaitable<void> {
    std::vector<char> buffer(65536);
    for (;;) {
      asio::ip::udp::endpoint sender;
      auto [e, n] = co_await inbound.async_receive_from(asio::buffer(buffer), sender, use_tuple);
      if (e) co_return;
      // Only the host of the TCP connection may use this association.
      if (unmapped(sender.address()) != unmapped(context.source.address())) continue;
      if (n < 4 || buffer[2] != 0) continue;  // fragments are not supported
      client_endpoint = sender;
      have_client = true;
      PrefixedStream parser(nullptr, std::string(buffer.data() + 3, n - 3));
      // Parse the address with the same reader as TCP requests.
      auto destination = co_await read_address(parser);
      if (!destination) continue;
      std::size_t header = 3 + 1 +
                           (buffer[3] == 1 ? 4 : buffer[3] == 4 ? 16 : 1 + static_cast<unsigned char>(buffer[4])) + 2;
      if (header > n) continue;
      if (!record) {
        auto route = co_await dispatcher.route_udp(metadata_for(*destination, context, "udp"));
        if (!route.outbound || !route.record) co_return;
        record = route.record;
        // As for TCP: the close runs on this executor while the sockets live.
        dispatcher.traffic().set_closer(record->id, [executor, ended, &inbound, &outbound] {
          asio::post(executor, [ended, &inbound, &outbound] {
            if (!*ended) {
              std::error_code ignored;
              inbound.close(ignored);
              outbound.close(ignored);
            }
          });
        });
      }
      auto addresses = co_await dispatcher.resolver().resolve(destination->host);
      if (!addresses || addresses->empty()) continue;
      auto target = addresses->front();
      if (target.is_v4() && outbound.local_endpoint(e).address().is_v6()) {
        target = asio::ip::make_address_v6(asio::ip::v4_mapped, target.to_v4());
      }
      asio::ip::udp::endpoint remote(target, destination->port);
      co_await outbound.async_send_to(asio::buffer(buffer.data() + header, n - header), remote,
                                      use_tuple);
      dispatcher.traffic().add_upload(*record, n - header);
    }
  };
  auto remote_to_client = [&]() -> asio::awaitable<void> {
    std::vector<char> buffer(65536);
    for (;;) {
      asio::ip::udp::endpoint sender;
      auto [e, n] = co_await outbound.async_receive_from(asio::buffer(buffer.data() + 22, buffer.size() - 22),
                                                         sender, use_tuple);
      if (e) co_return;
      if (!have_client || !record) continue;
      auto from = unmapped(sender.address());
      std::string header{'\0', '\0', '\0'};
      if (from.is_v4()) {
        header.push_back(1);
        auto bytes = from.to_v4().to_bytes();
        header.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      } else {
        header.push_back(4);
        auto bytes = from.to_v6().to_bytes();
        header.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      }
      header.push_back(static_cast<char>(sender.port() >> 8));
      header.push_back(static_cast<char>(sender.port() & 0xff));
      char* start = buffer.data() + 22 - header.size();
      std::copy(header.begin(), header.end(), start);
      co_await inbound.async_send_to(asio::buffer(start, n + header.size()), client_endpoint, use_tuple);
      dispatcher.traffic().add_download(*record, n);
    }
  };
  auto control_watch = [&]() -> asio::awaitable<void> {
    char byte = 0;
    for (;;) {
      auto result = co_await control.read_some(asio::buffer(&byte, 1));
      if (result.error || result.bytes == 0) break;
    }
    std::error_code ignored;
    inbound.close(ignored);
    outbound.close(ignored);
    co_return;
  };
  using namespace asio::experimental::awaitable_operators;
  co_await (client_to_remote() && remote_to_client() && control_watch());
  *ended = true;
  if (record) {
    dispatcher.traffic().finish(record->id);
  }
  co_return;
}

}  // namespace

asio::awaitable<void> serve_socks5(std::unique_ptr<TcpStream> client, std::string received,
                                   ClientContext context) {
  TcpStream* tcp = client.get();
  received.erase(0, 1);  // the version byte, already checked by the sniffing
  auto stream = std::make_unique<BufferedStream>(std::move(client), std::move(received));
  auto request = co_await handshake(*stream, context);
  if (!request) {
    co_return;
  }
  context.watchdog->disarm();
  if (request->command == 3) {
    std::error_code error;
    context.local = tcp->socket().local_endpoint(error);
    if (!error) {
      co_await udp_associate(*stream, context);
    }
    co_return;
  }
  if (request->command != 1) {
    auto answer = reply(kCommandNotSupported);
    co_await stream->write_all(asio::buffer(answer));
    co_return;
  }
  auto metadata = metadata_for(request->destination, context, "tcp");
  auto outcome = co_await context.dispatcher.dispatch(std::move(metadata), "Socks5");
  if (!outcome.stream) {
    auto answer = reply(outcome.rejected ? kNotAllowed : kHostUnreachable);
    co_await stream->write_all(asio::buffer(answer));
    co_return;
  }
  auto answer = reply(kSucceeded);
  if ((co_await stream->write_all(asio::buffer(answer))).error) {
    outcome.stream->close();
    context.dispatcher.traffic().finish(outcome.record->id);
    co_return;
  }
  co_await carry(*stream, std::move(outcome), context.dispatcher);
  co_return;
}

}  // namespace orvalo::helper
