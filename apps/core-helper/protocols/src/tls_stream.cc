#include "tls_stream.h"

#include <asio/ssl.hpp>

#include <map>
#include <mutex>

namespace orvalo::protocols {
namespace {

// One client context per trust setting: loading the system's trust store is
// far too slow to repeat for every connection.
std::shared_ptr<asio::ssl::context> context_for(const TlsOptions& tls, std::string& error) {
  static std::mutex mutex;
  static std::map<std::pair<bool, std::string>, std::shared_ptr<asio::ssl::context>> contexts;
  const std::lock_guard lock(mutex);
  const auto key = std::make_pair(tls.skip_cert_verify, tls.ca_file);
  if (auto found = contexts.find(key); found != contexts.end()) return found->second;
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  std::error_code ec;
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1,
                       ec);
  if (tls.skip_cert_verify) {
    context->set_verify_mode(asio::ssl::verify_none, ec);
  } else {
    context->set_default_verify_paths(ec);
    if (!tls.ca_file.empty()) {
      context->load_verify_file(tls.ca_file, ec);
      if (ec) {
        error = "cannot read the certificate authority file";
        return nullptr;
      }
    }
    context->set_verify_mode(asio::ssl::verify_peer, ec);
  }
  contexts.emplace(key, context);
  return context;
}

class TlsStream final : public Stream {
 public:
  TlsStream(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
      : context_(std::move(context)), stream_(std::move(socket), *context_) {}

  asio::ssl::stream<asio::ip::tcp::socket>& ssl() { return stream_; }

  asio::any_io_executor get_executor() override { return stream_.get_executor(); }

  void async_read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    stream_.async_read_some(buffer, [h = std::move(handler)](std::error_code ec, std::size_t n) mutable {
      // A peer that closes without close_notify is an ordinary end here:
      // the protocols above carry their own framing.
      if (ec == asio::ssl::error::stream_truncated) ec = asio::error::eof;
      h(ec, n);
    });
  }

  void async_write(asio::const_buffer buffer, IoHandler handler) override {
    asio::async_write(stream_, buffer, std::move(handler));
  }

  void async_shutdown_send(DoneHandler handler) override {
    // close_notify would end both directions for most servers; the protocol
    // layer above has already sent its own end marker where one exists.
    asio::post(stream_.get_executor(), [h = std::move(handler)]() mutable { h({}); });
  }

  void close() override {
    std::error_code ignored;
    stream_.lowest_layer().close(ignored);
  }

 private:
  std::shared_ptr<asio::ssl::context> context_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
};

}  // namespace

void async_tls_connect(asio::ip::tcp::socket socket, const TlsOptions& tls, const std::string& server,
                       Stream** current, TlsHandler handler) {
  std::string error;
  auto context = context_for(tls, error);
  if (!context) {
    handler(nullptr, error);
    return;
  }
  auto stream = std::make_unique<TlsStream>(std::move(socket), std::move(context));
  SSL* ssl = stream->ssl().native_handle();
  const std::string name = tls.server_name.empty() ? server : tls.server_name;
  std::error_code ec;
  const bool is_ip = (asio::ip::make_address(name, ec), !ec);
  if (!is_ip && !name.empty()) SSL_set_tlsext_host_name(ssl, name.c_str());
  if (!tls.skip_cert_verify) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (is_ip) {
      X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    }
  }
  if (!tls.alpn.empty()) {
    std::string wire;
    for (const auto& protocol : tls.alpn) {
      if (protocol.empty() || protocol.size() > 255) continue;
      wire.push_back(static_cast<char>(protocol.size()));
      wire += protocol;
    }
    SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                        static_cast<unsigned>(wire.size()));
  }
  TlsStream* raw = stream.get();
  *current = raw;
  raw->ssl().async_handshake(
      asio::ssl::stream_base::client,
      [stream = std::move(stream), h = std::move(handler)](std::error_code ec) mutable {
        if (ec) {
          std::string reason = ec.message();
          stream->close();
          h(nullptr, "TLS handshake with the node failed: " + reason);
          return;
        }
        h(std::move(stream), {});
      });
}

}  // namespace orvalo::protocols
