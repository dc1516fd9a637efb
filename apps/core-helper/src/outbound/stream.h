// The byte stream every part of the data plane speaks: the inbound side of a
// proxied connection, a TCP connection to a node, a TLS session on top of
// either, and whatever a protocol layers above them (Shadowsocks, Trojan, ...).
//
// A Stream is owned by exactly one coroutine chain at a time (normally the
// relay of one connection); all its methods run on the helper's single
// io_context thread. `close()` may be called from any coroutine on that thread
// (a "close-connection" request, a shutdown) while a read or write is pending:
// the pending operation then completes with an error at once.
//
// Errors are values: every operation reports a std::error_code, nothing
// throws. The end of the peer's data is a read of zero bytes with
// asio::error::eof.
#pragma once

#include "outbound/asio_compat.h"

#include <cstddef>
#include <memory>
#include <system_error>

namespace orvalo::helper {

struct IoResult {
  std::error_code error;
  std::size_t bytes = 0;
};

class Stream {
 public:
  virtual ~Stream() = default;

  // Waits until data (or the end of it) can be read without blocking. The
  // relay calls this before it takes a buffer from the pool, so an idle
  // connection holds no buffer. Streams that cannot tell may return at once.
  virtual asio::awaitable<std::error_code> wait_readable() = 0;

  // Reads at least one byte into `buffer`; at the end, 0 bytes and eof.
  virtual asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer) = 0;

  // Writes the whole buffer, or fails.
  virtual asio::awaitable<IoResult> write_all(asio::const_buffer buffer) = 0;

  // Half close: we send no more (TCP FIN). Reads go on.
  virtual void shutdown_send() = 0;

  // Ends the stream in both directions at once; idempotent.
  virtual void close() = 0;
};

using StreamPtr = std::unique_ptr<Stream>;

}  // namespace orvalo::helper
