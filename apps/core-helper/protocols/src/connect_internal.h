// The connector behind async_connect, with the request's command, so the UDP
// sessions of the stream protocols (Trojan, VMess, VLESS) are opened through
// the same transports and time limit. Same threads and ownership as connect.h.
#pragma once

#include "protocols/connect.h"

namespace orvalo::protocols {

enum class Command { connect, udp };

void connect_stream(asio::ip::tcp::socket socket, const ProxyOptions& options, const Target& target,
                    Command command, ConnectHandler handler, std::chrono::milliseconds timeout);

}  // namespace orvalo::protocols
