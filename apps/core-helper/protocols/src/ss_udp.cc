#include "address.h"
#include "protocols/udp.h"
#include "ss_codec.h"

#include <cstring>

namespace orvalo::protocols {
namespace {

constexpr std::size_t kMaxDatagram = 65535;

class SsUdpSession final : public PacketSession {
 public:
  SsUdpSession(asio::ip::udp::socket socket, SsCipher cipher, crypto::Bytes key,
               asio::ip::udp::endpoint server)
      : socket_(std::move(socket)), cipher_(cipher), key_(std::move(key)), server_(server),
        receive_buffer_(kMaxDatagram) {}

  void async_send(const Target& target, asio::const_buffer payload, DoneHandler handler) override {
    crypto::Bytes address;
    if (!encode_address(target, AddressStyle::socks, address)) {
      asio::post(socket_.get_executor(),
                 [h = std::move(handler)]() mutable { h(asio::error::invalid_argument); });
      return;
    }
    auto packet = std::make_shared<crypto::Bytes>(ss_seal_packet(
        cipher_, key_, address,
        crypto::ByteView(static_cast<const std::uint8_t*>(payload.data()), payload.size())));
    socket_.async_send_to(asio::buffer(*packet), server_,
                          [packet, h = std::move(handler)](std::error_code ec, std::size_t) mutable { h(ec); });
  }

  void async_receive(asio::mutable_buffer buffer, ReceiveHandler handler) override {
    socket_.async_receive_from(
        asio::buffer(receive_buffer_), sender_,
        [this, buffer, h = std::move(handler)](std::error_code ec, std::size_t n) mutable {
          if (ec) {
            h(ec, {}, 0);
            return;
          }
          std::optional<crypto::Bytes> plain;
          if (sender_ == server_) {
            plain = ss_open_packet(cipher_, key_, crypto::ByteView(receive_buffer_.data(), n));
          }
          const auto source = plain ? decode_socks_address(*plain) : std::nullopt;
          if (!source) {
            // Not from the server, or forged: wait for the next datagram.
            async_receive(buffer, std::move(h));
            return;
          }
          const std::size_t size = std::min(buffer.size(), plain->size() - source->size);
          std::memcpy(buffer.data(), plain->data() + source->size, size);
          h({}, source->target, size);
        });
  }

  void close() override {
    std::error_code ignored;
    socket_.close(ignored);
  }

 private:
  asio::ip::udp::socket socket_;
  SsCipher cipher_;
  crypto::Bytes key_;
  asio::ip::udp::endpoint server_;
  asio::ip::udp::endpoint sender_;
  crypto::Bytes receive_buffer_;
};

}  // namespace

std::expected<std::unique_ptr<PacketSession>, std::string> open_shadowsocks_udp(
    asio::any_io_executor executor, const ProxyOptions& options, const asio::ip::udp::endpoint& server) {
  if (options.kind != Kind::shadowsocks) return std::unexpected("UDP is spoken for Shadowsocks nodes only");
  const auto cipher = ss_cipher(options.cipher);
  if (!cipher) return std::unexpected("unsupported Shadowsocks cipher: " + options.cipher);
  asio::ip::udp::socket socket(executor);
  std::error_code ec;
  socket.open(server.protocol(), ec);
  if (ec) return std::unexpected("cannot open a UDP socket: " + ec.message());
  return std::make_unique<SsUdpSession>(std::move(socket), *cipher,
                                        crypto::bytes_to_key(options.password, cipher->key_size), server);
}

}  // namespace orvalo::protocols
