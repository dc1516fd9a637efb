/*
 * Bridges the gap between the portions in which bytes arrive and those a reader wants. Exact reads
 * loop over short ones, and the HTTP head reader takes whole chunks and hands back the surplus,
 * which with_prefix can put in front of the stream again. Both wrapper streams serve their own
 * bytes from offset_ first and turn to inner_ once those are used up; writes go straight through.
 */
#include "outbound/stream_util.h"

#include <algorithm>
#include <cstring>

namespace orvalo::helper {

asio::awaitable<std::error_code> read_exact(Stream& stream, asio::mutable_buffer buffer) {
  auto* data = static_cast<char*>(buffer.data());
  std::size_t done = 0;
  // An empty buffer succeeds without a read. After an error the buffer may be partly filled, and
  // the count is not reported.
  while (done < buffer.size()) {
    auto result = co_await stream.read_some(asio::buffer(data + done, buffer.size() - done));
    if (result.error) {
      co_return result.error;
    }
    if (result.bytes == 0) {
      co_return asio::error::eof;
    }
    done += result.bytes;
  }
  co_return std::error_code{};
}

asio::awaitable<std::expected<std::string, std::string>> read_http_head(Stream& stream,
                                                                        std::string& rest,
                                                                        std::size_t limit) {
  // `rest` is input as well: bytes left over from an earlier read are searched before the stream
  // is touched.
  std::string data = std::move(rest);
  rest.clear();
  std::size_t searched = 0;
  char chunk[4096];
  for (;;) {
    // The blank line may be split between reads, so the search steps back three bytes. If 100
    // bytes ended in "\r\n\r", it resumes at 97 and matches once "\n" arrives.
    auto end = data.find("\r\n\r\n", searched > 3 ? searched - 3 : 0);
    if (end != std::string::npos) {
      rest = data.substr(end + 4);
      data.resize(end + 4);
      co_return data;
    }
    searched = data.size();
    // Tested only before another read, so a head completed by the last chunk may exceed the limit
    // by up to 4095 bytes.
    if (data.size() >= limit) {
      co_return std::unexpected(std::string("HTTP head too large"));
    }
    auto result = co_await stream.read_some(asio::buffer(chunk));
    if (result.error || result.bytes == 0) {
      co_return std::unexpected(std::string("connection closed before the HTTP head ended"));
    }
    data.append(chunk, result.bytes);
  }
}

PrefixedStream::PrefixedStream(StreamPtr inner, std::string prefix)
    : inner_(std::move(inner)), prefix_(std::move(prefix)) {}

asio::awaitable<std::error_code> PrefixedStream::wait_readable() {
  if (offset_ < prefix_.size()) {
    co_return std::error_code{};
  }
  // With no inner stream the end is already known, so return at once and let read_some report eof.
  if (!inner_) {
    co_return std::error_code{};
  }
  co_return co_await inner_->wait_readable();
}

asio::awaitable<IoResult> PrefixedStream::read_some(asio::mutable_buffer buffer) {
  if (offset_ < prefix_.size()) {
    std::size_t n = std::min(buffer.size(), prefix_.size() - offset_);
    std::memcpy(buffer.data(), prefix_.data() + offset_, n);
    offset_ += n;
    if (offset_ == prefix_.size()) {
      // Swapping releases the memory, which clear() would keep for the life of the connection.
      // offset_ must return to 0 along with it.
      std::string().swap(prefix_);
      offset_ = 0;
    }
    co_return IoResult{{}, n};
  }
  if (!inner_) {
    co_return IoResult{asio::error::eof, 0};
  }
  co_return co_await inner_->read_some(buffer);
}

asio::awaitable<IoResult> PrefixedStream::write_all(asio::const_buffer buffer) {
  if (!inner_) {
    co_return IoResult{asio::error::broken_pipe, 0};
  }
  co_return co_await inner_->write_all(buffer);
}

// `inner` must not be null: unlike PrefixedStream, nothing here checks it.
BufferedStream::BufferedStream(StreamPtr inner, std::string received)
    : inner_(std::move(inner)), buffer_(std::move(received)) {}

asio::awaitable<std::error_code> BufferedStream::wait_readable() {
  if (offset_ < buffer_.size()) {
    co_return std::error_code{};
  }
  co_return co_await inner_->wait_readable();
}

asio::awaitable<IoResult> BufferedStream::read_some(asio::mutable_buffer buffer) {
  if (offset_ >= buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
    // Nothing is buffered at this point, so a large read can skip the extra copy without
    // reordering bytes.
    if (buffer.size() >= kChunk) {
      co_return co_await inner_->read_some(buffer);
    }
    buffer_.resize(kChunk);
    auto filled = co_await inner_->read_some(asio::buffer(buffer_));
    // Cut back to what really arrived; otherwise the zeros from the resize above would be served
    // as data on the next read.
    buffer_.resize(filled.error ? 0 : filled.bytes);
    if (filled.error || filled.bytes == 0) {
      co_return filled;
    }
  }
  std::size_t n = std::min(buffer.size(), buffer_.size() - offset_);
  std::memcpy(buffer.data(), buffer_.data() + offset_, n);
  offset_ += n;
  co_return IoResult{{}, n};
}

StreamPtr with_prefix(StreamPtr stream, std::string prefix) {
  if (prefix.empty()) {
    return stream;
  }
  return std::make_unique<PrefixedStream>(std::move(stream), std::move(prefix));
}

}  // namespace orvalo::helper
