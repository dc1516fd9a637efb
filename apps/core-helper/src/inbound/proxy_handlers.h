// The two protocols of the mixed listener, each run on one accepted client
// after the first byte told them apart. Internal to the inbound module.
#pragma once

#include "inbound/mixed_inbound.h"
#include "outbound/tcp_stream.h"

namespace orvalo::helper {

class HandshakeWatchdog;

struct ClientContext {
  Dispatcher& dispatcher;
  const std::optional<InboundCredentials>& credentials;
  asio::ip::tcp::endpoint source;
  asio::ip::tcp::endpoint local;  // filled when needed (UDP ASSOCIATE)
  HandshakeWatchdog* watchdog = nullptr;  // disarmed once the handshake is done
};

// `received` holds the bytes already read from the client.
asio::awaitable<void> serve_http(std::unique_ptr<TcpStream> client, std::string received,
                                 ClientContext context);
asio::awaitable<void> serve_socks5(std::unique_ptr<TcpStream> client, std::string received,
                                   ClientContext context);

// Splits "host:port" / "[v6]:port"; port 0 when missing or invalid.
Destination split_authority(std::string_view authority, std::uint16_t default_port);

}  // namespace orvalo::helper
