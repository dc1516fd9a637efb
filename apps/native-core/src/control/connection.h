// A connected Unix-domain stream socket to one helper process, wrapped in a
// buffered reader (8,192-byte buffer).
//
// A Connection owns its socket: it is move-only and closes the socket when it
// is destroyed. One connection carries one request at a time; its owner holds
// it exclusively (the session's connection is reached only under the Runtime
// mutex, a probe's only by the probe's own thread). `shutdown` and a
// duplicated handle (see `duplicate_handle`) are the only ways another thread
// may act on it, which is how a latency probe is cancelled.
//
// Time limits are set once on the socket (`set_time_limits`), not per call;
// every blocking read or write of the connection is bounded by them.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvalo::control {

// What a single read-up-to-line-feed ended with.
enum class ReadFault {
  failed,  // a read error, including the read time limit running out
};

class Connection {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // One connection attempt to the socket at `path` (no retries; the callers
  // decide how often to try). The error is the system's reason, for callers
  // that map it to their own message.
  static std::expected<Connection, std::string> connect(std::string_view path);

  // Takes ownership of an already connected stream socket (tests, socketpair).
  explicit Connection(int fd);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // SO_RCVTIMEO / SO_SNDTIMEO on the socket. Zero durations are refused:
  // a zero limit means "wait forever" to the kernel.
  std::expected<void, std::string> set_time_limits(std::chrono::milliseconds read,
                                                   std::chrono::milliseconds write);

  // Writes all of `bytes` (no SIGPIPE: a closed peer is an error).
  std::expected<void, std::string> write_all(std::string_view bytes);

  // Appends to `line` the bytes up to and including the next line feed, or
  // until `max_bytes` bytes were taken, or until the peer closed the stream.
  // Bytes after the line feed stay buffered for the next call.
  std::expected<void, ReadFault> read_line(std::string& line, std::size_t max_bytes);

  // A dup() of the socket, owned by the caller (-1 and an error on failure).
  std::expected<int, std::string> duplicate_handle() const;

  // Shuts the socket down in both directions; blocked reads and writes of
  // other threads fail at once. The socket stays open until destruction.
  void shutdown();

  // Closes the socket now (the object becomes empty).
  void close();

  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }

 private:
  int fd_ = -1;
  // Bytes read from the socket but not yet handed out: buffer_[begin_, end_).
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace orvalo::control
