/*
 * Ends captured TCP connections in lwIP and offers each one as an asio stream. Packets enter
 * through `input`, lwIP's callbacks fill a flow's inbox and wake its stream, and packets lwIP
 * produces leave through `output_`. The flow is shared by both sides: lwIP's core lock guards the
 * connection, the flow's own mutex guards the inbox and end flags. Where both are needed together,
 * the core lock is taken first, and wake-ups are called without the flow's mutex.
 */
#include "tun/lwip_stack.h"

#include <chrono>
#include <cstring>
#include <set>
#include <future>
#include <mutex>

extern "C" {
#include "lwip/init.h"
#include "lwip/ip4_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
}

namespace orvalo::helper::tun {

// One accepted connection as both sides see it. `pcb` is touched only with
// lwIP's core lock held; the rest under `mutex`.
struct LwipFlow {
  tcp_pcb* pcb = nullptr;
  std::uint16_t port = 0;  // the internal port, released when the flow ends
  FlowTable* flows = nullptr;
  // This heap-allocated reference keeps the flow alive while lwIP may still call back with it;
  // `detach` deletes it.
  std::shared_ptr<LwipFlow>* holder = nullptr;  // lwIP's callback argument

  std::mutex mutex;
  std::string inbox;
  bool finished = false;  // the client sent FIN
  bool failed = false;    // reset, or lwIP gave the connection up
  std::function<void()> wake;

  void notify() {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex);
      // Copied under the mutex and called outside it, since the stream may replace `wake` at the
      // same time. It is empty before a stream is attached and after it is destroyed.
      callback = wake;
    }
    if (callback) callback();
  }
};

namespace {

class CoreLock {
 public:
  CoreLock() { LOCK_TCPIP_CORE(); }
  ~CoreLock() { UNLOCK_TCPIP_CORE(); }
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
};

void start_lwip_once() {
  static std::once_flag once;
  // lwIP is global to the process, so later stacks reuse its one thread. The wait also keeps
  // `ready`, a local, alive until that thread has set it.
  std::call_once(once, [] {
    std::promise<void> ready;
    tcpip_init([](void* arg) { static_cast<std::promise<void>*>(arg)->set_value(); }, &ready);
    ready.get_future().wait();
  });
}

// Drops lwIP's side of a flow (core lock held): no more callbacks, the
// connection closed (or reset when it cannot be closed cleanly).
void detach(LwipFlow& flow, bool reset) {
  // Callbacks are cleared first because `tcp_abort` calls the error callback, which would enter
  // `failed` and detach the flow a second time. Everything released here is nulled, so a repeated
  // call does nothing.
  if (flow.pcb != nullptr) {
    tcp_arg(flow.pcb, nullptr);
    tcp_recv(flow.pcb, nullptr);
    tcp_sent(flow.pcb, nullptr);
    tcp_err(flow.pcb, nullptr);
    if (reset || tcp_close(flow.pcb) != ERR_OK) tcp_abort(flow.pcb);
    flow.pcb = nullptr;
  }
  delete flow.holder;
  flow.holder = nullptr;
  if (flow.flows != nullptr) flow.flows->release(flow.port);
  flow.flows = nullptr;
}

// A whole-stream wait is re-checked at least this often, in case a wake-up
// raced with the end of the stack.
constexpr std::chrono::seconds kRecheck{1};

}  // namespace

// Callbacks with the signatures lwIP expects. They find their object through the interface's
// `state` or the argument set with `tcp_arg`.
struct LwipStack::Glue {
  static err_t netif_init(::netif* interface) {
    interface->name[0] = 'o';
    interface->name[1] = 't';
    interface->output = &Glue::output;
    interface->flags = NETIF_FLAG_UP | NETIF_FLAG_LINK_UP;
    return ERR_OK;
  }

  static err_t output(::netif* interface, pbuf* packet, const ip4_addr_t*) {
    auto* stack = static_cast<LwipStack*>(interface->state);
    // A packet may be a chain of buffers; `tot_len` covers the whole chain and the copy flattens
    // it. lwIP keeps ownership of `packet`.
    std::vector<std::uint8_t> bytes(packet->tot_len);
    pbuf_copy_partial(packet, bytes.data(), packet->tot_len, 0);
    stack->output_(std::move(bytes));
    return ERR_OK;
  }

  static err_t accept(void* arg, tcp_pcb* pcb, err_t error) {
    auto* stack = static_cast<LwipStack*>(arg);
    if (error != ERR_OK || pcb == nullptr) return ERR_VAL;
    // The remote port is the internal port under which the flow table knows the original
    // connection. An unknown port is aborted, and ERR_ABRT tells lwIP that the pcb is already
    // gone.
    auto key = stack->flows_.flow(pcb->remote_port);
    if (!key) {
      tcp_abort(pcb);
      return ERR_ABRT;
    }
    auto flow = std::make_shared<LwipFlow>();
    flow->pcb = pcb;
    flow->port = pcb->remote_port;
    flow->flows = &stack->flows_;
    flow->holder = new std::shared_ptr<LwipFlow>(flow);
    tcp_arg(pcb, flow->holder);
    tcp_recv(pcb, &Glue::received);
    tcp_sent(pcb, &Glue::sent);
    tcp_err(pcb, &Glue::failed);
    tcp_nagle_disable(pcb);
    {
      std::lock_guard lock(stack->flows_mutex_);
      // Ended flows are pruned at each accept so the list does not grow forever. The new flow is
      // listed before it is handed over, so the destructor can find it.
      std::erase_if(stack->live_, [](const auto& weak) { return weak.expired(); });
      stack->live_.push_back(flow);
    }
    stack->accepted_(flow, *key);
    return ERR_OK;
  }

  static err_t received(void* arg, tcp_pcb*, pbuf* packet, err_t) {
    if (arg == nullptr) {
      if (packet != nullptr) pbuf_free(packet);
      return ERR_OK;
    }
    // A copy of the shared pointer keeps the flow alive through `notify`, even if the holder is
    // deleted meanwhile. A null `packet` means the client sent FIN.
    auto flow = *static_cast<std::shared_ptr<LwipFlow>*>(arg);
    {
      std::lock_guard lock(flow->mutex);
      if (packet == nullptr) {
        flow->finished = true;
      } else {
        const std::size_t before = flow->inbox.size();
        flow->inbox.resize(before + packet->tot_len);
        pbuf_copy_partial(packet, flow->inbox.data() + before, packet->tot_len, 0);
      }
    }
    // The data is copied, but `tcp_recved` is left to `read_some`, so a slow reader shrinks the
    // client's window and bounds the inbox.
    if (packet != nullptr) pbuf_free(packet);
    flow->notify();
    return ERR_OK;
  }

  static err_t sent(void* arg, tcp_pcb*, u16_t) {
    // Acknowledged bytes free room in the send buffer, which a waiting `write_all` needs.
    if (arg != nullptr) (*static_cast<std::shared_ptr<LwipFlow>*>(arg))->notify();
    return ERR_OK;
  }

  // lwIP has already freed the connection.
  static void failed(void* arg, err_t) {
    if (arg == nullptr) return;
    auto flow = *static_cast<std::shared_ptr<LwipFlow>*>(arg);
    // Nulled first so that `detach` does not touch the freed pcb. `detach` deletes the holder
    // behind `arg`, so only the local `flow` is used afterwards.
    flow->pcb = nullptr;
    {
      std::lock_guard lock(flow->mutex);
      flow->failed = true;
    }
    detach(*flow, false);
    flow->notify();
  }
};

LwipStack::LwipStack(FlowTable& flows, Output output, Accepted accepted)
    : flows_(flows), output_(std::move(output)), accepted_(std::move(accepted)) {}

std::unique_ptr<LwipStack> LwipStack::create(unsigned mtu, FlowTable& flows, Output output,
                                             Accepted accepted) {
  // Must precede the core lock, which `tcpip_init` sets up.
  start_lwip_once();
  std::unique_ptr<LwipStack> stack(new LwipStack(flows, std::move(output), std::move(accepted)));
  stack->netif_ = std::make_unique<::netif>();
  // Declared after `stack`, so on an early return the lock is released before the stack's
  // destructor takes it again.
  CoreLock lock;
  ip4_addr_t address;
  ip4_addr_t netmask;
  ip4_addr_t gateway;
  ip4_addr_set_u32(&address, lwip_htonl(kStackAddress));
  ip4_addr_set_u32(&netmask, lwip_htonl(0xffff0000));
  ip4_addr_set_u32(&gateway, lwip_htonl(kClientAddress));
  if (netif_add(stack->netif_.get(), &address, &netmask, &gateway, stack.get(), &Glue::netif_init,
                &tcpip_input) == nullptr) {
    return nullptr;
  }
  stack->netif_->mtu = static_cast<u16_t>(mtu);
  netif_set_default(stack->netif_.get());
  netif_set_up(stack->netif_.get());
  netif_set_link_up(stack->netif_.get());
  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
  if (pcb == nullptr || tcp_bind(pcb, IP4_ADDR_ANY, kStackPort) != ERR_OK) {
    if (pcb != nullptr) tcp_close(pcb);
    netif_remove(stack->netif_.get());
    return nullptr;
  }
  // On success lwIP replaces `pcb` with a smaller listening one and frees the original; on failure
  // the original remains and is closed here.
  stack->listener_ = tcp_listen_with_backlog(pcb, 255);
  if (stack->listener_ == nullptr) {
    tcp_close(pcb);
    netif_remove(stack->netif_.get());
    return nullptr;
  }
  tcp_arg(stack->listener_, stack.get());
  tcp_accept(stack->listener_, &Glue::accept);
  return stack;
}

LwipStack::~LwipStack() {
  std::vector<std::shared_ptr<LwipFlow>> flows;
  {
    // The listener goes first so no new flow appears. Flows are marked failed before they are
    // reset, and the interface is removed last because the resets still leave through it. Streams
    // are woken only after the core lock is released.
    CoreLock lock;
    if (listener_ != nullptr) {
      tcp_arg(listener_, nullptr);
      tcp_accept(listener_, nullptr);
      tcp_close(listener_);
    }
    {
      std::lock_guard guard(flows_mutex_);
      for (auto& weak : live_) {
        if (auto flow = weak.lock()) flows.push_back(flow);
      }
    }
    for (auto& flow : flows) {
      {
        std::lock_guard guard(flow->mutex);
        flow->failed = true;
      }
      detach(*flow, true);
    }
    if (netif_) netif_remove(netif_.get());
  }
  for (auto& flow : flows) flow->notify();
}

void LwipStack::input(std::span<const std::uint8_t> packet) {
  pbuf* buffer = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_RAM);
  if (buffer == nullptr) return;
  pbuf_take(buffer, packet.data(), static_cast<u16_t>(packet.size()));
  // lwIP owns the buffer once it is accepted; a refused one must be freed here. A dropped packet
  // is left to TCP retransmission.
  if (netif_->input(buffer, netif_.get()) != ERR_OK) pbuf_free(buffer);
}

LwipStream::LwipStream(std::shared_ptr<LwipFlow> flow, asio::any_io_executor executor)
    : flow_(std::move(flow)), executor_(executor), waiting_(std::make_shared<std::set<asio::steady_timer*>>()) {
  std::weak_ptr<std::set<asio::steady_timer*>> weak = waiting_;
  std::lock_guard lock(flow_->mutex);
  // Called from lwIP's side, so the cancelling is posted to the stream's executor, where the
  // timers live. The weak pointer lets a late wake-up find the stream gone.
  flow_->wake = [weak, executor] {
    asio::post(executor, [weak] {
      if (auto waiting = weak.lock()) {
        for (auto* timer : *waiting) timer->cancel();
      }
    });
  };
}

LwipStream::~LwipStream() {
  close();
  std::lock_guard lock(flow_->mutex);
  flow_->wake = nullptr;
}

// Each waiter has a timer of its own (the relay reads and writes at the same
// time); a wake-up cancels them all and each re-checks its condition.
asio::awaitable<bool> LwipStream::wait() {
  asio::steady_timer timer(executor_, kRecheck);
  // This reference keeps the set alive until the timer has been erased from it.
  auto waiting = waiting_;
  waiting->insert(&timer);
  (void)co_await timer.async_wait(use_tuple);
  waiting->erase(&timer);
  // A wake-up also ends the wait early; only the caller's cancellation
  // (a deadline around the read, say) ends the operation.
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() == asio::cancellation_type::none;
}

asio::awaitable<std::error_code> LwipStream::wait_readable() {
  for (;;) {
    {
      std::lock_guard lock(flow_->mutex);
      // The end of the stream and a failure count as readable too; the next `read_some` reports
      // which one it was.
      if (!flow_->inbox.empty() || flow_->finished || flow_->failed) co_return std::error_code{};
    }
    if (!co_await wait()) co_return asio::error::operation_aborted;
  }
}

asio::awaitable<IoResult> LwipStream::read_some(asio::mutable_buffer buffer) {
  for (;;) {
    std::size_t taken = 0;
    {
      std::lock_guard lock(flow_->mutex);
      // Buffered data comes before either end condition, so bytes received ahead of a FIN or reset
      // are still delivered.
      if (!flow_->inbox.empty()) {
        taken = std::min(buffer.size(), flow_->inbox.size());
        std::memcpy(buffer.data(), flow_->inbox.data(), taken);
        flow_->inbox.erase(0, taken);
      } else if (flow_->failed) {
        co_return IoResult{asio::error::connection_reset, 0};
      } else if (flow_->finished) {
        co_return IoResult{asio::error::eof, 0};
      }
    }
    // The flow's mutex is released by now: lwIP's callbacks take it while holding the core lock,
    // so the opposite order here could deadlock.
    if (taken > 0) {
      // The window opens only as far as the relay has taken data away.
      CoreLock lock;
      if (flow_->pcb != nullptr) tcp_recved(flow_->pcb, static_cast<u16_t>(taken));
      co_return IoResult{{}, taken};
    }
    if (!co_await wait()) co_return IoResult{asio::error::operation_aborted, 0};
  }
}

asio::awaitable<IoResult> LwipStream::write_all(asio::const_buffer buffer) {
  const auto* data = static_cast<const char*>(buffer.data());
  std::size_t done = 0;
  while (done < buffer.size()) {
    bool progressed = false;
    {
      CoreLock lock;
      if (flow_->pcb == nullptr) co_return IoResult{asio::error::connection_reset, done};
      // `tcp_write` takes a 16-bit length. With 10000 bytes to send and room for 4000, one pass
      // queues 4000 and the next waits for acknowledgements if no room is left.
      const std::size_t room = std::min<std::size_t>(tcp_sndbuf(flow_->pcb), 0xffff);
      const std::size_t size = std::min(room, buffer.size() - done);
      if (size > 0) {
        // The copy flag lets the caller reuse its buffer on return, which means the data is
        // queued, not acknowledged.
        const err_t error = tcp_write(flow_->pcb, data + done, static_cast<u16_t>(size), TCP_WRITE_FLAG_COPY);
        if (error == ERR_OK) {
          done += size;
          progressed = true;
          tcp_output(flow_->pcb);
        } else if (error != ERR_MEM) {
          co_return IoResult{asio::error::connection_reset, done};
        }
      }
    }
    // The core lock is released before suspending; lwIP could not make progress otherwise.
    if (!progressed && !co_await wait()) co_return IoResult{asio::error::operation_aborted, done};
  }
  co_return IoResult{{}, done};
}

void LwipStream::shutdown_send() {
  CoreLock lock;
  // Closes only the sending side, so the client gets a FIN and can still send data.
  if (flow_->pcb != nullptr) tcp_shutdown(flow_->pcb, 0, 1);
}

void LwipStream::close() {
  {
    CoreLock lock;
    detach(*flow_, false);
  }
  {
    std::lock_guard lock(flow_->mutex);
    // Closing before the client's FIN makes later reads report a reset once the inbox is empty;
    // closing after it leaves them at end of file.
    flow_->failed = flow_->failed || !flow_->finished;
    flow_->finished = true;
  }
  for (auto* timer : *waiting_) timer->cancel();
}

}  // namespace orvalo::helper::tun
