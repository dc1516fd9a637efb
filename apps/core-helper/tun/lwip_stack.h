// The user-space TCP/IP stack of a TUN session: Debian's lwIP, fed with the
// captured (already translated, see packet.h) IPv4 packets, turning each
// TCP connection into a Stream the helper's relay can carry.
//
// Threads: lwIP runs its own thread (tcpip_init, once per process); its
// callbacks run there with lwIP's core lock held. Every call into lwIP from
// elsewhere takes that lock first, and a flow's own mutex only after it.
// `input` may be called from any thread (the device reader). A LwipStream is
// used from one strand (its executor); lwIP's callbacks wake it by posting to
// that strand, so no wake-up is lost between a check and a wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "outbound/stream.h"
#include "tun/packet.h"

struct tcp_pcb;
struct netif;

namespace orvalo::helper::tun {

struct LwipFlow;

class LwipStream final : public Stream {
 public:
  LwipStream(std::shared_ptr<LwipFlow> flow, asio::any_io_executor executor);
  ~LwipStream() override;

  asio::awaitable<std::error_code> wait_readable() override;
  asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<IoResult> write_all(asio::const_buffer buffer) override;
  void shutdown_send() override;
  void close() override;

 private:
  // Until a wake-up or the re-check time; false when the caller was cancelled.
  asio::awaitable<bool> wait();

  std::shared_ptr<LwipFlow> flow_;
  asio::any_io_executor executor_;  // a strand
  std::shared_ptr<std::set<asio::steady_timer*>> waiting_;
};

class LwipStack {
 public:
  // Called on lwIP's thread with every packet the stack sends (internal
  // addressing; the caller translates it back and writes it to the device).
  using Output = std::function<void(std::vector<std::uint8_t>)>;
  // Called on lwIP's thread for every accepted connection.
  using Accepted = std::function<void(std::shared_ptr<LwipFlow>, FlowKey)>;

  // Starts lwIP's thread on first use, adds an interface with the stack's
  // internal address and `mtu`, and listens on the stack port.
  static std::unique_ptr<LwipStack> create(unsigned mtu, FlowTable& flows, Output output,
                                           Accepted accepted);
  // Aborts every connection, stops listening and removes the interface.
  ~LwipStack();

  // Hands one translated packet to lwIP (any thread).
  void input(std::span<const std::uint8_t> packet);

 private:
  LwipStack(FlowTable& flows, Output output, Accepted accepted);

  struct Glue;  // the C callbacks
  friend struct Glue;

  FlowTable& flows_;
  Output output_;
  Accepted accepted_;
  std::unique_ptr<::netif> netif_;
  tcp_pcb* listener_ = nullptr;
  std::mutex flows_mutex_;
  std::vector<std::weak_ptr<LwipFlow>> live_;
};

}  // namespace orvalo::helper::tun
