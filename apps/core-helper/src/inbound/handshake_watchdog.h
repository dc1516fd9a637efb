// Closes a client that has not finished its proxy handshake in time. One
// timer per client, no extra coroutine: the timer's handler shares a small
// state with the watchdog, so it never touches a stream that has gone (the
// watchdog disarms when the handshake ends and when it is destroyed).
// Threads: the client's executor only.
#pragma once

#include "outbound/stream.h"

#include <chrono>
#include <memory>

namespace orvalo::helper {

class HandshakeWatchdog {
 public:
  HandshakeWatchdog(asio::any_io_executor executor, Stream* stream, std::chrono::seconds limit)
      : state_(std::make_shared<State>(State{stream, true})), timer_(executor, limit) {
    timer_.async_wait([state = state_](std::error_code error) {
      if (!error && state->armed) {
        state->stream->close();
      }
    });
  }
  HandshakeWatchdog(const HandshakeWatchdog&) = delete;
  HandshakeWatchdog& operator=(const HandshakeWatchdog&) = delete;
  ~HandshakeWatchdog() { disarm(); }

  void disarm() {
    if (state_->armed) {
      state_->armed = false;
      timer_.cancel();
    }
  }

 private:
  struct State {
    Stream* stream;
    bool armed;
  };
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

}  // namespace orvalo::helper
