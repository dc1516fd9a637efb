#include "inbound/relay.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <memory>
#include <vector>

namespace orvalo::helper {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kPoolLimit = 16;  // per worker thread: at most 1 MiB kept

// Buffers go back to the pool after each write, so bulk transfers reuse a
// handful of buffers and idle connections keep none.
class BufferPool {
 public:
  std::unique_ptr<char[]> take() {
    if (free_.empty()) {
      return std::make_unique<char[]>(kBufferSize);
    }
    auto buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }
  void give(std::unique_ptr<char[]> buffer) {
    if (free_.size() < kPoolLimit) {
      free_.push_back(std::move(buffer));
    }
  }

 private:
  std::vector<std::unique_ptr<char[]>> free_;
};

BufferPool& pool() {
  thread_local BufferPool instance;
  return instance;
}

enum class End { kEof, kError };

asio::awaitable<End> copy(Stream& from, Stream& to, ConnectionRecord& record, Traffic& traffic,
                          bool upload) {
  for (;;) {
    std::error_code waited = co_await from.wait_readable();
    if (waited) {
      co_return End::kError;
    }
    auto buffer = pool().take();
    auto read = co_await from.read_some(asio::buffer(buffer.get(), kBufferSize));
    if (read.error || read.bytes == 0) {
      pool().give(std::move(buffer));
      if (read.error == asio::error::eof || (!read.error && read.bytes == 0)) {
        to.shutdown_send();
        co_return End::kEof;
      }
      co_return End::kError;
    }
    // Counted as they pass through, before the write completes.
    if (upload) {
      traffic.add_upload(record, read.bytes);
    } else {
      traffic.add_download(record, read.bytes);
    }
    auto written = co_await to.write_all(asio::buffer(buffer.get(), read.bytes));
    pool().give(std::move(buffer));
    if (written.error) {
      co_return End::kError;
    }
  }
}

// Runs one direction; an error there ends the whole connection.
asio::awaitable<void> direction(Stream& from, Stream& to, Stream& other_end,
                                ConnectionRecord& record, Traffic& traffic, bool upload) {
  End end = co_await copy(from, to, record, traffic, upload);
  if (end == End::kError) {
    from.close();
    other_end.close();
  }
  co_return;
}

}  // namespace

asio::awaitable<void> relay(Stream& client, Stream& remote, ConnectionRecord& record,
                            Traffic& traffic) {
  using namespace asio::experimental::awaitable_operators;
  co_await (direction(client, remote, remote, record, traffic, true) &&
            direction(remote, client, client, record, traffic, false));
  co_return;
}

}  // namespace orvalo::helper
