/*
 * Builds the layers of a node connection from the bottom up: TCP, TLS where needed, then gRPC,
 * HTTP/2 or WebSocket if chosen, and the protocol codec on top. The codec is made first, so bad
 * options fail before anything is written to the socket. A shared `Connecting` state passes from
 * step to step and holds the codec, the time limit and the caller's handler. Each step hands its
 * stream to the next, and success or failure ends in `finish`, which calls the handler at most
 * once.
 */
#include "protocols/connect.h"

#include "connect_internal.h"

#include "address.h"
#include "codec_stream.h"
#include "grpc_stream.h"
#include "ss_codec.h"
#include "tls_stream.h"
#include "trojan_codec.h"
#include "vless_codec.h"
#include "vmess_codec.h"
#include "ws_stream.h"

#include <chrono>

namespace orvalo::protocols {
namespace {

// Encodes the target and builds the codec with the request it will send. An unusable address,
// cipher or uuid comes back as an error text, but key derivation and random bytes can throw, which
// `connect_stream` catches.
std::expected<std::unique_ptr<Codec>, std::string> make_codec(const ProxyOptions& options,
                                                              const Target& target, Command command) {
  crypto::Bytes address;
  const AddressStyle style = options.kind == Kind::shadowsocks || options.kind == Kind::trojan
                                 ? AddressStyle::socks
                                 : AddressStyle::vmess;
  if (!encode_address(target, style, address)) return std::unexpected("invalid target address");
  switch (options.kind) {
    case Kind::shadowsocks: {
      const auto cipher = ss_cipher(options.cipher);
      if (!cipher) return std::unexpected("unsupported Shadowsocks cipher: " + options.cipher);
      if (command != Command::connect) return std::unexpected("Shadowsocks UDP uses its own session");
      // The password is stretched or cut to exactly the key length of the chosen cipher, since
      // `Aead` refuses other sizes.
      return std::make_unique<SsCodec>(*cipher, crypto::bytes_to_key(options.password, cipher->key_size),
                                       std::move(address));
    }
    case Kind::trojan:
      // Trojan takes its command numbers from SOCKS5, where 3 is UDP; VLESS below uses 2 for UDP
      // instead.
      return std::make_unique<TrojanCodec>(
          trojan_header(options.password, command == Command::connect ? 1 : 3, address));
    case Kind::vless: {
      const auto uuid = parse_uuid(options.uuid);
      if (!uuid) return std::unexpected("invalid uuid");
      return std::make_unique<VlessCodec>(vless_header(*uuid, command == Command::connect ? 1 : 2, address));
    }
    case Kind::vmess: {
      const auto uuid = parse_uuid(options.uuid);
      if (!uuid) return std::unexpected("invalid uuid");
      const auto security = vmess_security(options.cipher);
      if (!security) return std::unexpected("unsupported VMess cipher: " + options.cipher);
      // VMess requests carry Unix time in seconds, so this has to be the system clock and not a
      // steady one.
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      return std::make_unique<VmessCodec>(*uuid, *security, address, VmessKeys::random(), now,
                                          command == Command::udp);
    }
  }
  return std::unexpected("unsupported proxy type");
}

struct Connecting {
  Connecting(asio::any_io_executor executor, ProxyOptions o, ConnectHandler h)
      : timer(executor), options(std::move(o)), handler(std::move(h)) {}

  asio::steady_timer timer;
  ProxyOptions options;
  ConnectHandler handler;
  std::unique_ptr<Codec> codec;
  Stream* current = nullptr;  // the layer being built; the time limit closes it
  bool timed_out = false;
  bool done = false;

  // Only the first result counts. Clearing `current` keeps the timer from closing a stream that
  // now belongs to the caller. After a timeout the step in progress fails because its stream was
  // closed, and that error is replaced by one that names the real cause.
  void finish(ConnectResult result) {
    if (done) return;
    done = true;
    current = nullptr;
    timer.cancel();
    if (!result && timed_out) result = std::unexpected("proxy handshake timed out");
    handler(std::move(result));
  }
};

void start_protocol(std::shared_ptr<Connecting> state, std::unique_ptr<Stream> transport) {
  auto stream = std::make_unique<CodecStream>(std::move(transport), std::move(state->codec));
  // The stream moves into the write handler, which keeps it alive until the header is sent, so the
  // call itself needs a plain pointer. The codec has been moved out of the state, so this step can
  // run only once for each connection.
  CodecStream* raw = stream.get();
  state->current = raw;
  // The request header goes out now, without waiting for the first data, so
  // protocols where the server speaks first work too.
  raw->async_write(asio::const_buffer(),
                   [state, stream = std::move(stream)](std::error_code ec, std::size_t) mutable {
                     if (ec) {
                       stream->close();
                       state->finish(std::unexpected("cannot send the request to the node: " + ec.message()));
                       return;
                     }
                     state->finish(std::unique_ptr<Stream>(std::move(stream)));
                   });
}

// Runs once the byte stream to the server is ready, with or without TLS, and adds the transport
// layer the options ask for. Networks other than gRPC, h2 and ws go straight to the protocol.
void after_tls(std::shared_ptr<Connecting> state, std::unique_ptr<Stream> transport) {
  if (state->options.network == Network::grpc || state->options.network == Network::h2) {
    const ProxyOptions& o = state->options;
    // The TLS name wins over the server address, and for h2 a configured host wins over both.
    std::string authority = o.tls.server_name.empty() ? o.server : o.tls.server_name;
    if (o.network == Network::h2 && !o.h2_host.empty()) authority = o.h2_host;
    // An IPv6 literal needs brackets in an authority: 2001:db8::1 becomes [2001:db8::1].
    if (authority.find(':') != std::string::npos) authority = "[" + authority + "]";
    const bool tls = o.tls.enabled || o.kind == Kind::trojan;
    auto stream = o.network == Network::grpc
                      ? make_grpc_stream(std::move(transport), authority, o.grpc_service_name, tls)
                      : make_h2_stream(std::move(transport), authority, o.h2_path, tls);
    start_protocol(std::move(state), std::move(stream));
    return;
  }
  if (state->options.network != Network::ws) {
    start_protocol(std::move(state), std::move(transport));
    return;
  }
  // Ownership moves into the WebSocket handshake below, and this pointer lets the time limit close
  // the transport while that runs.
  state->current = transport.get();
  const WsOptions ws = state->options.ws;
  // Without a Host header the name the TLS session was opened for is the
  // better default: a CDN in front of the server routes by it, not by an IP.
  const std::string server =
      state->options.tls.server_name.empty() ? state->options.server : state->options.tls.server_name;
  async_ws_connect(std::move(transport), ws, server,
                   [state](std::unique_ptr<Stream> stream, std::string error) mutable {
                     if (!stream) {
                       state->finish(std::unexpected(std::move(error)));
                       return;
                     }
                     start_protocol(std::move(state), std::move(stream));
                   });
}

}  // namespace

void async_connect(asio::ip::tcp::socket socket, const ProxyOptions& options, const Target& target,
                   ConnectHandler handler, std::chrono::milliseconds timeout) {
  connect_stream(std::move(socket), options, target, Command::connect, std::move(handler), timeout);
}

void connect_stream(asio::ip::tcp::socket socket, const ProxyOptions& options, const Target& target,
                    Command command, ConnectHandler handler, std::chrono::milliseconds timeout) {
  // The options are copied into the state because later steps run after the caller's reference may
  // be gone.
  auto state = std::make_shared<Connecting>(socket.get_executor(), options, std::move(handler));
  std::expected<std::unique_ptr<Codec>, std::string> codec;
  try {
    codec = make_codec(options, target, command);
  } catch (const std::exception&) {
    codec = std::unexpected("cannot prepare the node's keys");
  }
  if (!codec) {
    std::error_code ignored;
    socket.close(ignored);
    // Posted, so the handler does not run before this function has returned.
    asio::post(state->timer.get_executor(), [state, error = codec.error()]() mutable {
      state->finish(std::unexpected(std::move(error)));
    });
    return;
  }
  state->codec = std::move(*codec);
  state->timer.expires_after(timeout);
  // The weak pointer keeps the timer from prolonging the life of the state it sits in. Closing the
  // current layer makes its pending operation fail, and that failure travels through the normal
  // path to `finish`; the handler is not called from here.
  state->timer.async_wait([weak = std::weak_ptr<Connecting>(state)](std::error_code ec) {
    auto s = weak.lock();
    if (ec || !s || s->done) return;
    s->timed_out = true;
    if (s->current) s->current->close();
  });
  // Trojan always runs inside TLS, whatever the options say.
  const bool tls = options.tls.enabled || options.kind == Kind::trojan;
  if (!tls) {
    after_tls(std::move(state), make_tcp_stream(std::move(socket)));
    return;
  }
  TlsOptions tls_options = options.tls;
  // HTTP/2 over TLS is negotiated through ALPN, so h2 is offered unless the options bring their
  // own list.
  if ((options.network == Network::grpc || options.network == Network::h2) && tls_options.alpn.empty()) {
    tls_options.alpn = {"h2"};
  }
  // The TLS step gets the address of this field to name the layer to close on a timeout. The field
  // stays valid while the completion handler holds the state.
  Stream** current = &state->current;
  async_tls_connect(std::move(socket), tls_options, options.server, current,
                    [state](std::unique_ptr<Stream> stream, std::string error) mutable {
                      if (!stream) {
                        state->finish(std::unexpected(std::move(error)));
                        return;
                      }
                      after_tls(std::move(state), std::move(stream));
                    });
}

}  // namespace orvalo::protocols
