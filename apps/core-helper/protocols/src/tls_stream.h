// TLS over a TCP socket as a `Stream`, with the node's SNI, ALPN and
// certificate policy. Owns the socket; same thread rules as `Stream`.
#pragma once

#include "protocols/options.h"
#include "protocols/stream.h"

#include <memory>
#include <string>

namespace orvalo::protocols {

// Runs the TLS handshake on `socket` for a node at `server`; the handler gets
// the ready stream, or an empty pointer and the reason.
using TlsHandler = std::move_only_function<void(std::unique_ptr<Stream>, std::string)>;
// `current` is set to the stream under construction, so a time limit can close it.
void async_tls_connect(asio::ip::tcp::socket socket, const TlsOptions& tls, const std::string& server,
                       Stream** current, TlsHandler handler);

}  // namespace orvalo::protocols
