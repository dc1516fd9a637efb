// The bottom of every chain: a connected TCP socket as a `Stream`.
#include "protocols/stream.h"

namespace orvalo::protocols {
namespace {

class TcpStream final : public Stream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  asio::any_io_executor get_executor() override { return socket_.get_executor(); }

  void async_read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    socket_.async_read_some(buffer, std::move(handler));
  }

  void async_write(asio::const_buffer buffer, IoHandler handler) override {
    asio::async_write(socket_, buffer, std::move(handler));
  }

  void async_shutdown_send(DoneHandler handler) override {
    std::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    asio::post(socket_.get_executor(), [h = std::move(handler), ec]() mutable { h(ec); });
  }

  void close() override {
    std::error_code ignored;
    socket_.close(ignored);
  }

 private:
  asio::ip::tcp::socket socket_;
};

class ProtocolCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvalo.protocols"; }
  std::string message(int value) const override {
    switch (static_cast<ProtocolError>(value)) {
      case ProtocolError::bad_data: return "the node sent data that does not authenticate";
      case ProtocolError::bad_handshake: return "the node refused the handshake";
      case ProtocolError::frame_too_large: return "the node sent an oversized frame";
    }
    return "protocol error";
  }
};

}  // namespace

std::unique_ptr<Stream> make_tcp_stream(asio::ip::tcp::socket socket) {
  return std::make_unique<TcpStream>(std::move(socket));
}

const std::error_category& protocol_category() {
  static const ProtocolCategory category;
  return category;
}

}  // namespace orvalo::protocols
