// The JSON-line control channel to a running helper.
//
// One connected Unix stream socket, wrapped with an 8,192-byte read buffer;
// one request object per line out, one JSON value per line back. A
// connection carries one exchange at a time and is owned by exactly one
// caller (the session's connection is only reached under the Runtime mutex;
// a probe owns its own). Time limits are socket options set by whoever
// connects (45 s read / 5 s write for a session, 60 s / 5 s for a probe), so
// every blocking read or write here ends within them.
#pragma once

#include <expected>
#include <string>

#include "base/json.h"

namespace orvalo {

// How an exchange failed: the helper refused (its `error` text), or the
// channel broke (everything else). A broken session channel fails the session;
// a refusal leaves it as it is.
struct ChannelFailure {
  enum class Kind { refusal, channel } kind;
  std::string message;
};

class ControlConnection {
 public:
  // Takes ownership of a connected stream socket.
  explicit ControlConnection(int fd);
  ControlConnection(ControlConnection&& other) noexcept;
  ControlConnection& operator=(ControlConnection&& other) noexcept;
  ControlConnection(const ControlConnection&) = delete;
  ControlConnection& operator=(const ControlConnection&) = delete;
  ~ControlConnection();

  int fd() const { return fd_; }

  // Sends `request` (written compactly, keys in ascending byte order) and
  // returns the answer value, or the failure.
  std::expected<Json, ChannelFailure> exchange(const Json& request);

 private:
  int fd_ = -1;
  std::string buffer_;  // bytes read past the last answer
};

// The largest request and answer line, line feed included.
inline constexpr std::size_t kMaxChannelMessage = 64u << 20;

}  // namespace orvalo
