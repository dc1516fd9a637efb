// The traffic side of the connection load test, both ends on loopback and
// each on one thread with epoll, so a thousand connections cost a thousand
// descriptors and no threads:
//
// - `EchoTarget` sends back whatever each connection sends it, until the
//   client closes.
// - `TunnelLoad` keeps `slots` connections going through an HTTP proxy
//   (CONNECT to the echo target): first it opens every slot's tunnel and
//   holds them all open at once, then each slot exchanges `rounds` chunks
//   with the target, checks every byte, closes and opens the next tunnel,
//   until its time is up. What went wrong is counted by kind.
//
// Threads: EchoTarget runs its own thread between construction and
// destruction; TunnelLoad runs on the caller's thread.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvalo::load {

class EchoTarget {
 public:
  EchoTarget() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4096);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{EPOLLIN, {.fd = listener_}};
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
    thread_ = std::thread([this] { run(); });
  }
  EchoTarget(const EchoTarget&) = delete;
  EchoTarget& operator=(const EchoTarget&) = delete;
  ~EchoTarget() {
    stop_ = true;
    thread_.join();
    for (auto& [fd, pending] : pending_) ::close(fd);
    ::close(epoll_);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void run() {
    std::vector<epoll_event> events(512);
    std::vector<char> buffer(65536);
    while (!stop_) {
      const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
      for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener_) {
          for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            pending_[client];
            epoll_event event{EPOLLIN | EPOLLRDHUP, {.fd = client}};
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, client, &event);
          }
          continue;
        }
        std::string& pending = pending_[fd];
        bool open = true;
        if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
          for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
              pending.append(buffer.data(), static_cast<std::size_t>(n));
              continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) open = false;
            break;
          }
        }
        while (open && !pending.empty()) {
          const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
          if (n > 0) {
            pending.erase(0, static_cast<std::size_t>(n));
          } else {
            if (errno != EAGAIN && errno != EWOULDBLOCK) open = false;
            break;
          }
        }
        if (!open) {
          ::close(fd);
          pending_.erase(fd);
          continue;
        }
        epoll_event event{static_cast<std::uint32_t>(EPOLLIN | EPOLLRDHUP | (pending.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT))),
                          {.fd = fd}};
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
      }
    }
  }

  int listener_ = -1;
  int epoll_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::unordered_map<int, std::string> pending_;  // the target thread only
};

struct LoadOutcome {
  int held_at_once = 0;            // tunnels open together before the exchanges
  std::uint64_t transfers = 0;     // tunnels that carried every round intact
  std::uint64_t bytes = 0;         // echoed bytes checked
  std::map<std::string, std::uint64_t> errors;  // by kind
  double seconds = 0;              // length of the exchange phase
};

class TunnelLoad {
 public:
  struct Options {
    std::uint16_t proxy_port = 0;
    std::uint16_t target_port = 0;
    int slots = 1000;
    int rounds = 4;
    std::size_t chunk = 4096;
    std::chrono::seconds duration{60};
    // A tunnel that makes no progress for this long counts as stalled.
    std::chrono::seconds stall{30};
    // How long the opening phase may take to get every tunnel open.
    std::chrono::seconds open_limit{60};
  };

  explicit TunnelLoad(Options options) : options_(options), slots_(static_cast<std::size_t>(options.slots)) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  }
  TunnelLoad(const TunnelLoad&) = delete;
  TunnelLoad& operator=(const TunnelLoad&) = delete;
  ~TunnelLoad() {
    for (auto& slot : slots_) close_slot(slot);
    ::close(epoll_);
  }

  // Opens every tunnel and holds them, then runs the exchanges for the
  // options' duration. `while_held` runs once every tunnel is open, before
  // the exchanges start (the test looks at the session then).
  LoadOutcome run(const std::function<void()>& while_held) {
    using Clock = std::chrono::steady_clock;
    LoadOutcome outcome;
    holding_ = true;
    for (std::size_t i = 0; i < slots_.size(); ++i) open_slot(i, outcome);
    const auto open_deadline = Clock::now() + options_.open_limit;
    while (held_ < options_.slots && Clock::now() < open_deadline) step(outcome, Clock::now());
    outcome.held_at_once = held_;
    if (while_held) while_held();

    holding_ = false;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].state == State::kHeld) begin_round(i, outcome);
    }
    const auto end = start + options_.duration;
    while (Clock::now() < end) step(outcome, Clock::now());
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Tunnels still in flight when time is up are closed without counting.
    for (auto& slot : slots_) close_slot(slot);
    return outcome;
  }

 private:
  enum class State { kIdle, kConnecting, kHandshake, kHeld, kExchanging };
  struct Slot {
    int fd = -1;
    State state = State::kIdle;
    int round = 0;
    std::string inbox;        // handshake answer, or echoed bytes of this round
    std::size_t sent = 0;     // bytes of this round's chunk sent
    std::chrono::steady_clock::time_point progress;
  };

  char expected_byte(std::size_t slot, int round, std::size_t i) const {
    return static_cast<char>((slot * 31 + static_cast<std::size_t>(round) * 7 + i) & 0xff);
  }

  void fail(std::size_t index, const std::string& kind, LoadOutcome& outcome) {
    ++outcome.errors[kind];
    if (slots_[index].state == State::kHeld) --held_;
    close_slot(slots_[index]);
    open_slot(index, outcome);
  }

  void close_slot(Slot& slot) {
    if (slot.fd >= 0) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, slot.fd, nullptr);
      ::close(slot.fd);
    }
    slot = Slot{};
  }

  void watch(std::size_t index, std::uint32_t events) {
    epoll_event event{events, {.u64 = index}};
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, slots_[index].fd, &event);
  }

  void open_slot(std::size_t index, LoadOutcome& outcome) {
    Slot& slot = slots_[index];
    slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (slot.fd < 0) {
      ++outcome.errors["socket: " + std::string(std::strerror(errno))];
      slot.fd = -1;
      return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options_.proxy_port);
    const int rc = ::connect(slot.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno != EINPROGRESS) {
      ++outcome.errors["connect: " + std::string(std::strerror(errno))];
      ::close(slot.fd);
      slot = Slot{};
      return;
    }
    slot.state = State::kConnecting;
    slot.progress = std::chrono::steady_clock::now();
    epoll_event event{EPOLLOUT, {.u64 = index}};
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, slot.fd, &event);
  }

  void begin_round(std::size_t index, LoadOutcome&) {
    Slot& slot = slots_[index];
    if (slot.state == State::kHeld) --held_;
    slot.state = State::kExchanging;
    slot.inbox.clear();
    slot.sent = 0;
    watch(index, EPOLLIN | EPOLLOUT);
  }

  void step(LoadOutcome& outcome, std::chrono::steady_clock::time_point now) {
    epoll_event events[256];
    const int ready = ::epoll_wait(epoll_, events, 256, 100);
    for (int e = 0; e < ready; ++e) handle(static_cast<std::size_t>(events[e].data.u64), events[e].events, outcome);
    // Slots whose socket could not even be made get another try; silent
    // tunnels are stalls.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      if (slot.state == State::kIdle && !holding_) open_slot(i, outcome);
      if (slot.state != State::kIdle && slot.state != State::kHeld && now - slot.progress > options_.stall) {
        fail(i, "stalled", outcome);
      }
    }
  }

  void handle(std::size_t index, std::uint32_t events, LoadOutcome& outcome) {
    Slot& slot = slots_[index];
    if (slot.fd < 0) return;
    if (slot.state == State::kConnecting) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) return fail(index, "connect: " + std::string(std::strerror(error)), outcome);
      const std::string target = "127.0.0.1:" + std::to_string(options_.target_port);
      const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
      // A fresh socket's buffer takes a request this small whole.
      if (::send(slot.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return fail(index, "send CONNECT", outcome);
      }
      slot.state = State::kHandshake;
      slot.progress = std::chrono::steady_clock::now();
      watch(index, EPOLLIN);
      return;
    }
    if (slot.state == State::kHandshake) {
      char buffer[1024];
      const ssize_t n = ::recv(slot.fd, buffer, sizeof buffer, 0);
      if (n == 0) return fail(index, "closed during CONNECT", outcome);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        return fail(index, "CONNECT: " + std::string(std::strerror(errno)), outcome);
      }
      slot.inbox.append(buffer, static_cast<std::size_t>(n));
      const auto end = slot.inbox.find("\r\n\r\n");
      if (end == std::string::npos) return;
      if (!(slot.inbox.starts_with("HTTP/1.1 200") || slot.inbox.starts_with("HTTP/1.0 200"))) {
        return fail(index, "proxy refused: " + slot.inbox.substr(0, slot.inbox.find('\r')), outcome);
      }
      if (end + 4 != slot.inbox.size()) return fail(index, "bytes before the tunnel", outcome);
      slot.progress = std::chrono::steady_clock::now();
      if (holding_) {
        slot.state = State::kHeld;
        ++held_;
        watch(index, EPOLLRDHUP);
        return;
      }
      return begin_round(index, outcome);
    }
    if (slot.state == State::kHeld) {
      // The proxy closed a tunnel that was only waiting.
      return fail(index, "held tunnel closed", outcome);
    }
    if (slot.state != State::kExchanging) return;
    if ((events & EPOLLOUT) && slot.sent < options_.chunk) {
      char buffer[16384];
      const std::size_t count = std::min(sizeof buffer, options_.chunk - slot.sent);
      for (std::size_t i = 0; i < count; ++i) buffer[i] = expected_byte(index, slot.round, slot.sent + i);
      const ssize_t n = ::send(slot.fd, buffer, count, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        return fail(index, "send: " + std::string(std::strerror(errno)), outcome);
      }
      if (n > 0) {
        slot.sent += static_cast<std::size_t>(n);
        slot.progress = std::chrono::steady_clock::now();
      }
      if (slot.sent == options_.chunk) watch(index, EPOLLIN);
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      char buffer[16384];
      const ssize_t n = ::recv(slot.fd, buffer, sizeof buffer, 0);
      if (n == 0) return fail(index, "closed during the exchange", outcome);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        return fail(index, "recv: " + std::string(std::strerror(errno)), outcome);
      }
      const std::size_t offset = slot.inbox.size();
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != expected_byte(index, slot.round, offset + static_cast<std::size_t>(i))) {
          return fail(index, "echo differs", outcome);
        }
      }
      slot.inbox.append(buffer, static_cast<std::size_t>(n));
      slot.progress = std::chrono::steady_clock::now();
      if (slot.inbox.size() > options_.chunk) return fail(index, "echo too long", outcome);
      if (slot.inbox.size() == options_.chunk) {
        outcome.bytes += options_.chunk;
        if (++slot.round < options_.rounds) {
          slot.inbox.clear();
          slot.sent = 0;
          watch(index, EPOLLIN | EPOLLOUT);
          return;
        }
        ++outcome.transfers;
        close_slot(slot);
        open_slot(index, outcome);
      }
    }
  }

  Options options_;
  std::vector<Slot> slots_;
  int epoll_ = -1;
  int held_ = 0;
  bool holding_ = false;
};

}  // namespace orvalo::load
