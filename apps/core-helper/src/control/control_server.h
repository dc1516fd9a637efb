// The control channel: a Unix stream socket at the path the client named,
// created mode 0600 (the parent directory must be a real directory that no
// other user can swap entries in; the path itself must not exist, so no link
// is ever followed). A connection is accepted only from the client's user id
// (SO_PEERCRED), and its first request must be "start" with the session
// token. After a successful start the socket path is removed and that
// connection is the only one served, one JSON line each way per request
// (64 MiB at most per line). The helper exits when it closes or after "stop".
// Without a successful start within 60 s the helper gives up and exits.
// Threads: the io_context thread only.
#pragma once

#include "session/session.h"

#include <asio/local/stream_protocol.hpp>

#include <expected>
#include <string>
#include <sys/types.h>

namespace orvalo::helper {

inline constexpr std::size_t kMaxControlLine = 64 * 1024 * 1024;
inline constexpr std::chrono::seconds kStartWait{60};

// Checks the parent directory and binds a fresh socket at `path`.
std::expected<asio::local::stream_protocol::acceptor, std::string> open_control_socket(
    asio::io_context& io, const std::string& path, uid_t owner);

class ControlServer {
 public:
  ControlServer(asio::io_context& io, std::string path, uid_t uid, std::string token,
                HelperMode mode);

  // Opens the socket and serves until the session ends; returns the exit code.
  int run();

 private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(asio::local::stream_protocol::socket socket);
  asio::awaitable<void> serve_session(asio::local::stream_protocol::socket& socket,
                                      std::string& buffer);
  void finish(int code);

  asio::io_context& io_;
  std::string path_;
  uid_t uid_;
  std::string token_;
  HelperMode mode_;
  std::optional<asio::local::stream_protocol::acceptor> acceptor_;
  std::unique_ptr<Session> session_;
  bool started_ = false;
  bool starting_ = false;
  int exit_code_ = 0;
};

}  // namespace orvalo::helper
