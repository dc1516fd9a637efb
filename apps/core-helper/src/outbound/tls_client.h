// TLS on top of a TCP connection to a node (an `http` node with `tls: true`),
// through Asio's OpenSSL streams. The certificate is checked against the
// system's trust store and the node's name (its `sni`, else its server)
// unless the entry sets `skip-cert-verify`. Threads: the executor of the
// connection only; one read and one write may be outstanding at once.
#pragma once

#include "outbound/tcp_stream.h"

#include <asio/ssl.hpp>

#include <expected>
#include <memory>
#include <string>

namespace orvalo::helper {

struct TlsClientOptions {
  std::string server_name;
  bool verify = true;
};

// One client context per node, shared by its connections.
std::shared_ptr<asio::ssl::context> make_tls_context(bool verify);

// Runs the TLS handshake on `tcp` (no time limit of its own: callers bound
// the whole dial).
asio::awaitable<std::expected<StreamPtr, std::string>> tls_over(
    std::unique_ptr<TcpStream> tcp, std::shared_ptr<asio::ssl::context> context,
    TlsClientOptions options);

}  // namespace orvalo::helper
