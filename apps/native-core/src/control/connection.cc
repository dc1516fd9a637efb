/*
 * Opens a Unix-domain socket and moves bytes over it with blocking calls. Writing loops until all
 * is sent; reading fills one buffer and hands it out line by line, keeping the rest for the next
 * call. A descriptor of -1 marks an empty object, which the calls that need a socket refuse.
 */
#include "control/connection.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvalo::control {
namespace {

// Call it right after the failed call, before anything else can change errno.
std::string system_reason() { return std::strerror(errno); }

// 1500 ms becomes 1 s and 500000 microseconds; the microsecond part must stay below one million.
timeval to_timeval(std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return tv;
}

}  // namespace

std::expected<Connection, std::string> Connection::connect(std::string_view path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that fills sun_path is refused too, as it would leave no room for the closing zero
  // byte, which comes from the zeroed struct.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    return std::unexpected("socket path too long");
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_reason());
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // The reason is saved first because close may overwrite errno.
    std::string reason = system_reason();
    ::close(fd);
    return std::unexpected(std::move(reason));
  }
  return Connection(fd);
}

Connection::Connection(int fd) : fd_(fd), buffer_(new char[kBufferSize]) {}

// Unread bytes move along with the socket. The source is left with -1, so its destructor does not
// close the descriptor a second time.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      begin_(std::exchange(other.begin_, 0)),
      end_(std::exchange(other.end_, 0)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The old socket is closed first, or its descriptor would leak.
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    begin_ = std::exchange(other.begin_, 0);
    end_ = std::exchange(other.end_, 0);
  }
  return *this;
}

Connection::~Connection() { close(); }

// Unread bytes are dropped as well; a second call does nothing.
void Connection::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  begin_ = end_ = 0;
}

void Connection::shutdown() {
  // fd_ stays as it is, so the number cannot be reused while another thread still blocks on it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::expected<void, std::string> Connection::set_time_limits(std::chrono::milliseconds read,
                                                             std::chrono::milliseconds write) {
  if (fd_ < 0) return std::unexpected("not connected");
  if (read.count() <= 0 || write.count() <= 0) return std::unexpected("zero time limit");
  const timeval read_limit = to_timeval(read);
  const timeval write_limit = to_timeval(write);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof(read_limit)) != 0 ||
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof(write_limit)) != 0) {
    return std::unexpected(system_reason());
  }
  return {};
}

std::expected<void, std::string> Connection::write_all(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected("not connected");
  while (!bytes.empty()) {
    // send may take only part of the bytes, and the loop goes on with the rest. After an error,
    // some bytes may already have been sent.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_reason());
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Success does not mean a whole line: a closed peer and a reached `max_bytes` also return success,
// so the caller must check for the final line feed. On a failure, bytes already appended stay in
// `line`.
std::expected<void, ReadFault> Connection::read_line(std::string& line, std::size_t max_bytes) {
  if (fd_ < 0) return std::unexpected(ReadFault::failed);
  std::size_t taken = 0;
  while (taken < max_bytes) {
    // The buffer is refilled only once it is used up, so no unread byte is overwritten.
    if (begin_ == end_) {
      ssize_t got;
      do {
        got = ::recv(fd_, buffer_.get(), kBufferSize, 0);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return std::unexpected(ReadFault::failed);  // includes the time limit
      if (got == 0) return {};                                 // the peer closed the stream
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    // With max_bytes 10, 4 taken and 20 buffered, only 6 bytes are searched and the other 14 stay.
    const std::size_t available = std::min(end_ - begin_, max_bytes - taken);
    const char* start = buffer_.get() + begin_;
    const void* feed = std::memchr(start, '\n', available);
    // The extra one takes the line feed itself: "ab\ncd" gives 3 and leaves "cd".
    const std::size_t count =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) + 1
                        : available;
    line.append(start, count);
    begin_ += count;
    taken += count;
    if (feed != nullptr) return {};
  }
  return {};
}

std::expected<int, std::string> Connection::duplicate_handle() const {
  if (fd_ < 0) return std::unexpected("not connected");
  // The copy refers to the same socket, so a shutdown through it also ends this connection's reads
  // and writes. The caller must close it.
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(system_reason());
  return copy;
}

}  // namespace orvalo::control
