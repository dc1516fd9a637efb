// Datagrams inside the stream protocols. Trojan frames each one as a
// SOCKS5-form address, a 2-byte length, CRLF and the payload; VLESS as a
// 2-byte length and the payload; VMess sends each as one chunk (its codec
// hands received chunks back with the same 2-byte length before them).
#include "address.h"
#include "connect_internal.h"
#include "protocols/udp.h"

#include <cstring>

namespace orvalo::protocols {
namespace {

constexpr std::size_t kMaxDatagram = 65535;

bool same_target(const Target& a, const Target& b) { return a.host == b.host && a.port == b.port; }

class StreamPacketSession final : public PacketSession {
 public:
  StreamPacketSession(std::unique_ptr<Stream> stream, Kind kind, Target target)
      : stream_(std::move(stream)), kind_(kind), target_(std::move(target)) {}

  void async_send(const Target& target, asio::const_buffer payload, DoneHandler handler) override {
    auto packet = std::make_shared<crypto::Bytes>();
    const bool fixed = kind_ != Kind::trojan;
    const std::size_t limit = kind_ == Kind::vmess ? 8192 - crypto::kTagSize : kMaxDatagram;
    bool ok = payload.size() <= limit && !(fixed && !same_target(target, target_));
    if (ok && kind_ == Kind::trojan) {
      ok = encode_address(target, AddressStyle::socks, *packet);
    }
    if (!ok) {
      asio::post(stream_->get_executor(), [h = std::move(handler)]() mutable { h(asio::error::invalid_argument); });
      return;
    }
    if (kind_ != Kind::vmess) {
      packet->push_back(static_cast<std::uint8_t>(payload.size() >> 8));
      packet->push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    }
    if (kind_ == Kind::trojan) packet->insert(packet->end(), {'\r', '\n'});
    const auto* data = static_cast<const std::uint8_t*>(payload.data());
    packet->insert(packet->end(), data, data + payload.size());
    stream_->async_write(asio::buffer(*packet), [packet, h = std::move(handler)](std::error_code ec, std::size_t) mutable {
      h(ec);
    });
  }

  void async_receive(asio::mutable_buffer buffer, ReceiveHandler handler) override {
    Target source;
    std::size_t size = 0;
    const int parsed = take_packet(buffer, source, size);
    if (parsed != 0) {
      const std::error_code ec = parsed < 0 ? std::error_code(ProtocolError::bad_data) : std::error_code();
      asio::post(stream_->get_executor(),
                 [h = std::move(handler), ec, source, size]() mutable { h(ec, std::move(source), size); });
      return;
    }
    if (in_.size() < length_ + 65536) in_.resize(length_ + 65536);
    stream_->async_read_some(asio::buffer(in_.data() + length_, 65536),
                             [this, buffer, h = std::move(handler)](std::error_code ec, std::size_t n) mutable {
                               if (ec) {
                                 h(ec, {}, 0);
                                 return;
                               }
                               length_ += n;
                               Target from;
                               std::size_t got = 0;
                               const int result = take_packet(buffer, from, got);
                               if (result < 0) {
                                 h(ProtocolError::bad_data, {}, 0);
                               } else if (result > 0) {
                                 h({}, std::move(from), got);
                               } else {
                                 async_receive(buffer, std::move(h));
                               }
                             });
  }

  void close() override { stream_->close(); }

 private:
  // 1: a packet was taken; 0: more bytes needed; -1: malformed.
  int take_packet(asio::mutable_buffer buffer, Target& source, std::size_t& size) {
    crypto::ByteView in(in_.data(), length_);
    std::size_t head = 0;
    if (kind_ == Kind::trojan) {
      if (in.empty()) return 0;
      const auto address = decode_socks_address(in);
      if (!address) {
        // Incomplete, or an unknown address type.
        if (in[0] != 1 && in[0] != 3 && in[0] != 4) return -1;
        return 0;
      }
      source = address->target;
      head = address->size;
    } else {
      source = target_;
    }
    if (in.size() < head + 2) return 0;
    const std::size_t length = static_cast<std::size_t>(in[head] << 8 | in[head + 1]);
    head += 2;
    if (kind_ == Kind::trojan) {
      if (in.size() < head + 2) return 0;
      if (in[head] != '\r' || in[head + 1] != '\n') return -1;
      head += 2;
    }
    if (in.size() < head + length) return 0;
    size = std::min(buffer.size(), length);
    std::memcpy(buffer.data(), in.data() + head, size);
    const std::size_t used = head + length;
    std::memmove(in_.data(), in_.data() + used, length_ - used);
    length_ -= used;
    return 1;
  }

  std::unique_ptr<Stream> stream_;
  Kind kind_;
  Target target_;
  crypto::Bytes in_;
  std::size_t length_ = 0;
};

}  // namespace

void async_connect_udp(asio::ip::tcp::socket socket, const ProxyOptions& options, const Target& target,
                       PacketConnectHandler handler, std::chrono::milliseconds timeout) {
  if (options.kind == Kind::shadowsocks) {
    asio::post(socket.get_executor(), [h = std::move(handler)]() mutable {
      h(std::unexpected(std::string("Shadowsocks UDP uses open_shadowsocks_udp")));
    });
    return;
  }
  const Kind kind = options.kind;
  connect_stream(std::move(socket), options, target, Command::udp,
                 [kind, target, h = std::move(handler)](ConnectResult result) mutable {
                   if (!result) {
                     h(std::unexpected(std::move(result.error())));
                     return;
                   }
                   h(std::make_unique<StreamPacketSession>(std::move(*result), kind, target));
                 },
                 timeout);
}

}  // namespace orvalo::protocols
