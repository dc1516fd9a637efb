/*
 * Runs a TLS client session over a connected TCP socket and presents it as a Stream.
 * make_tls_context sets the trust roots and whether the peer is verified; tls_over then takes over
 * the socket, sets the expected name, performs the handshake and only then returns the stream.
 * Reads and writes pass through the TLS layer, while half close and close act on the TCP socket
 * beneath it.
 */
#include "outbound/tls_client.h"

#include "outbound/resolver.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace orvalo::helper {
namespace {

class TlsStream final : public Stream {
 public:
  TlsStream(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
      : context_(std::move(context)), stream_(std::move(socket), *context_) {}

  asio::ssl::stream<asio::ip::tcp::socket>& stream() { return stream_; }

  // Decrypted bytes may already wait inside the TLS layer: never block here.
  asio::awaitable<std::error_code> wait_readable() override { co_return std::error_code{}; }

  asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer) override {
    auto [error, bytes] = co_await stream_.async_read_some(buffer, use_tuple);
    // A peer that closes without close_notify ends the stream as well.
    if (error == asio::ssl::error::stream_truncated) {
      error = asio::error::eof;
    }
    co_return IoResult{error, bytes};
  }

  asio::awaitable<IoResult> write_all(asio::const_buffer buffer) override {
    auto [error, bytes] = co_await asio::async_write(stream_, buffer, use_tuple);
    co_return IoResult{error, bytes};
  }

  // The TCP half close tells the node we are done; a close_notify would end
  // its answers too.
  void shutdown_send() override {
    std::error_code ignored;
    stream_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }

  void close() override {
    std::error_code ignored;
    // No TLS shutdown is exchanged, so closing never waits for the peer. Errors are ignored, which
    // makes a second call harmless.
    stream_.next_layer().close(ignored);
  }

 private:
  // Must stay declared before stream_: members are initialised in this order, and stream_ is built
  // from *context_.
  std::shared_ptr<asio::ssl::context> context_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
};

}  // namespace

std::shared_ptr<asio::ssl::context> make_tls_context(bool verify) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  std::error_code ignored;
  // A failure here leaves the context without trust roots, so a verifying handshake fails later
  // instead of passing.
  context->set_default_verify_paths(ignored);
  context->set_verify_mode(verify ? asio::ssl::verify_peer : asio::ssl::verify_none, ignored);
  return context;
}

asio::awaitable<std::expected<StreamPtr, std::string>> tls_over(
    std::unique_ptr<TcpStream> tcp, std::shared_ptr<asio::ssl::context> context,
    TlsClientOptions options) {
  // The socket is moved out, leaving `tcp` an empty shell. From here each early return destroys
  // the TLS stream and thereby closes the connection.
  auto stream = std::make_unique<TlsStream>(std::move(tcp->socket()), std::move(context));
  SSL* ssl = stream->stream().native_handle();
  const bool is_ip = parse_ip(options.server_name).has_value();
  if (!is_ip && !options.server_name.empty()) {
    SSL_set_tlsext_host_name(ssl, options.server_name.c_str());
  }
  if (options.verify) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // Has to precede the handshake, which does the checking. verify_peer alone tests the chain, so
    // a valid certificate for another host would pass. Addresses and names are matched against
    // different certificate entries, hence the two calls.
    int named = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, options.server_name.c_str())
                      : X509_VERIFY_PARAM_set1_host(param, options.server_name.c_str(), 0);
    if (named != 1) {
      co_return std::unexpected(std::string("TLS: invalid server name"));
    }
  }
  // There is no time limit here; the caller has to bound the wait.
  auto [error] = co_await stream->stream().async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (error) {
    co_return std::unexpected("TLS handshake failed: " + error.message());
  }
  co_return StreamPtr(std::move(stream));
}

}  // namespace orvalo::helper
