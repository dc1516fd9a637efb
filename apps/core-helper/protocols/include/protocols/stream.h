// Byte streams of the node protocols: one abstract `Stream` with asynchronous
// read and write, implemented by plain TCP, TLS, WebSocket and each protocol
// layer, so the helper relays data the same way whatever the node speaks.
//
// Ownership: a layer owns the layer below it (the protocol stream owns its
// WebSocket stream, which owns its TLS stream, which owns the TCP socket);
// closing or destroying the top closes everything underneath.
//
// Threads: a stream belongs to the executor of its socket. Call it from that
// executor only (one io_context thread, or a strand), with at most one read
// and one write outstanding at a time. Handlers run on that executor, never
// inline inside the call that started the operation. Keep a stream alive
// until every handler given to it has run; `close()` makes outstanding
// operations finish soon with `asio::error::operation_aborted` or another
// error.
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>

namespace orvalo::protocols {

using IoHandler = std::move_only_function<void(std::error_code, std::size_t)>;
using DoneHandler = std::move_only_function<void(std::error_code)>;

class Stream {
 public:
  virtual ~Stream() = default;

  virtual asio::any_io_executor get_executor() = 0;
  // Reads at least one byte of plaintext into `buffer`; `asio::error::eof`
  // when the peer ended the stream.
  virtual void async_read_some(asio::mutable_buffer buffer, IoHandler handler) = 0;
  // Writes all of `buffer` (the memory must stay valid until the handler
  // runs); the handler gets buffer.size() on success.
  virtual void async_write(asio::const_buffer buffer, IoHandler handler) = 0;
  // Tells the peer that no more data follows (an in-band end marker where the
  // protocol has one, then a TCP half-close where the transport allows it).
  virtual void async_shutdown_send(DoneHandler handler) = 0;
  // Closes the whole chain at once; safe to call more than once.
  virtual void close() = 0;
};

// Wraps a connected TCP socket.
std::unique_ptr<Stream> make_tcp_stream(asio::ip::tcp::socket socket);

// Errors of the protocol layers, delivered through the handlers' error code.
enum class ProtocolError {
  bad_data = 1,       // authentication failed or a malformed frame
  bad_handshake,      // the peer's handshake answer was refused
  frame_too_large,    // a frame larger than the protocol allows
};
const std::error_category& protocol_category();
inline std::error_code make_error_code(ProtocolError e) {
  return {static_cast<int>(e), protocol_category()};
}

// Completion-token forms of the two data calls, for coroutines
// (`co_await read_some(stream, buf, asio::use_awaitable)`) and futures. Named
// so that argument-dependent lookup never picks asio::write instead.
//
// They honour per-operation cancellation (asio's cancellation slots, as used
// by timers raced against an operation): cancelling closes the stream, since
// a protocol stream cut in the middle of a frame cannot be used again, and
// the operation then completes with an error.
namespace detail {

template <typename Handler>
auto bind_cancellation(Stream& stream, Handler& handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (slot.is_connected()) {
    slot.assign([&stream](asio::cancellation_type) { stream.close(); });
  }
  return slot;
}

}  // namespace detail

template <typename Token>
auto read_some(Stream& stream, asio::mutable_buffer buffer, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
      [&stream](auto handler, asio::mutable_buffer b) {
        auto slot = detail::bind_cancellation(stream, handler);
        stream.async_read_some(b, [h = std::move(handler), slot](std::error_code ec, std::size_t n) mutable {
          if (slot.is_connected()) slot.clear();
          std::move(h)(ec, n);
        });
      },
      token, buffer);
}

template <typename Token>
auto write_all(Stream& stream, asio::const_buffer buffer, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
      [&stream](auto handler, asio::const_buffer b) {
        auto slot = detail::bind_cancellation(stream, handler);
        stream.async_write(b, [h = std::move(handler), slot](std::error_code ec, std::size_t n) mutable {
          if (slot.is_connected()) slot.clear();
          std::move(h)(ec, n);
        });
      },
      token, buffer);
}

}  // namespace orvalo::protocols

template <>
struct std::is_error_code_enum<orvalo::protocols::ProtocolError> : std::true_type {};
