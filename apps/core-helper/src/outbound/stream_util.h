// Small tools over Stream: exact reads, reading an HTTP head, and
// PrefixedStream, which hands out bytes that were read too early (while
// sniffing a protocol or reading a handshake answer) before the inner
// stream's own. Threads: the io_context thread only.
#pragma once

#include "outbound/stream.h"

#include <expected>
#include <string>

namespace orvalo::helper {

// Reads exactly buffer.size() bytes.
asio::awaitable<std::error_code> read_exact(Stream& stream, asio::mutable_buffer buffer);

// Reads until "\r\n\r\n"; returns the head (with the blank line) and leaves
// what followed it in `rest`. Fails past `limit` bytes.
asio::awaitable<std::expected<std::string, std::string>> read_http_head(Stream& stream,
                                                                        std::string& rest,
                                                                        std::size_t limit);

// A null inner stream makes a reader over `prefix` alone (eof after it).
class PrefixedStream final : public Stream {
 public:
  PrefixedStream(StreamPtr inner, std::string prefix);

  asio::awaitable<std::error_code> wait_readable() override;
  asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<IoResult> write_all(asio::const_buffer buffer) override;
  void shutdown_send() override {
    if (inner_) inner_->shutdown_send();
  }
  void close() override {
    if (inner_) inner_->close();
  }

 private:
  StreamPtr inner_;
  std::string prefix_;
  std::size_t offset_ = 0;
};

// Reads ahead from its inner stream in small chunks, so that a handshake
// made of many tiny fields costs one read per packet rather than one per
// field. Reads as large as its buffer go straight to the inner stream.
class BufferedStream final : public Stream {
 public:
  BufferedStream(StreamPtr inner, std::string received);

  asio::awaitable<std::error_code> wait_readable() override;
  asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<IoResult> write_all(asio::const_buffer buffer) override {
    co_return co_await inner_->write_all(buffer);
  }
  void shutdown_send() override { inner_->shutdown_send(); }
  void close() override { inner_->close(); }

 private:
  static constexpr std::size_t kChunk = 1024;
  StreamPtr inner_;
  std::string buffer_;
  std::size_t offset_ = 0;
};

// Wraps `stream` so that `prefix` is read first; no wrapper when it is empty.
StreamPtr with_prefix(StreamPtr stream, std::string prefix);

}  // namespace orvalo::helper
