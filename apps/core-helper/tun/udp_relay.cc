#include "tun/udp_relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

#include "outbound/resolver.h"
#include "tun/routing.h"

namespace orvalo::helper::tun {

namespace {

using Clock = std::chrono::steady_clock;

// Datagrams kept while a new flow is routed and its socket opened.
constexpr std::size_t kMaxPending = 64;
constexpr std::chrono::seconds kSweepEvery{5};
// The largest payload one answer packet can carry.
constexpr std::size_t kMaxPayload = 65535 - 28;

struct Flow {
  Flow(const asio::any_io_executor& executor, FlowKey flow_key) : key(flow_key), socket(executor) {}
  FlowKey key;
  asio::ip::udp::socket socket;
  std::deque<std::vector<std::uint8_t>> pending;
  bool ready = false;    // socket open and connected
  bool refused = false;  // dropped by the rules or unreachable: datagrams are discarded
  bool ended = false;
  Clock::time_point last = Clock::now();
  std::shared_ptr<ConnectionRecord> record;
};

}  // namespace

struct UdpRelay::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor executor, Dispatcher& dispatcher_ref, std::shared_ptr<FakeIpPool> fake_pool,
        std::shared_ptr<DeviceWriter> writer, std::shared_ptr<const Nat46> nat,
        std::shared_ptr<const AnsweredNames> names)
      : strand(asio::make_strand(executor)),
        dispatcher(dispatcher_ref),
        pool(std::move(fake_pool)),
        device(std::move(writer)),
        nat46(std::move(nat)),
        answered(std::move(names)),
        sweeper(strand) {}

  asio::strand<asio::any_io_executor> strand;
  Dispatcher& dispatcher;
  std::shared_ptr<FakeIpPool> pool;
  std::shared_ptr<DeviceWriter> device;
  std::shared_ptr<const Nat46> nat46;
  std::shared_ptr<const AnsweredNames> answered;
  asio::steady_timer sweeper;
  // Everything below only on the strand.
  std::map<FlowKey, std::shared_ptr<Flow>> flows;
  bool closed = false;

  void on_datagram(const FlowKey& key, std::vector<std::uint8_t> payload) {
    if (closed) return;
    if (auto found = flows.find(key); found != flows.end()) {
      Flow& flow = *found->second;
      flow.last = Clock::now();
      if (flow.refused) return;
      if (!flow.ready) {
        if (flow.pending.size() < kMaxPending) flow.pending.push_back(std::move(payload));
        return;
      }
      send(flow, payload);
      return;
    }
    if (flows.size() >= kMaxFlows) {
      // Full: the flow quiet for longest makes room, so a burst of one-off
      // datagrams cannot shut out new flows for a whole idle period.
      auto oldest = std::min_element(flows.begin(), flows.end(),
                                     [](const auto& a, const auto& b) { return a.second->last < b.second->last; });
      const auto evicted = oldest->second;
      end(evicted);
    }
    auto flow = std::make_shared<Flow>(strand, key);
    flow->pending.push_back(std::move(payload));
    flows.emplace(key, flow);
    asio::co_spawn(strand, run(shared_from_this(), flow), asio::detached);
  }

  // A datagram the socket cannot take at once is dropped, as a full queue
  // on the way would drop it.
  void send(Flow& flow, const std::vector<std::uint8_t>& payload) {
    std::error_code error;
    flow.socket.send(asio::buffer(payload), 0, error);
    if (!error && flow.record) dispatcher.traffic().add_upload(*flow.record, payload.size());
  }

  void refuse(Flow& flow) {
    flow.refused = true;
    flow.pending.clear();
    if (flow.record) {
      dispatcher.traffic().finish(flow.record->id);
      flow.record.reset();
    }
  }

  void end(const std::shared_ptr<Flow>& flow) {
    if (flow->ended) return;
    flow->ended = true;
    std::error_code ignored;
    flow->socket.close(ignored);
    if (auto found = flows.find(flow->key); found != flows.end() && found->second == flow) flows.erase(found);
    if (flow->record) dispatcher.traffic().finish(flow->record->id);
    flow->record.reset();
  }

  void close_all() {
    closed = true;
    sweeper.cancel();
    auto all = flows;
    for (auto& [key, flow] : all) end(flow);
  }

  void sweep() {
    if (closed) return;
    sweeper.expires_after(kSweepEvery);
    sweeper.async_wait([self = shared_from_this()](std::error_code error) {
      if (error || self->closed) return;
      const auto now = Clock::now();
      std::vector<std::shared_ptr<Flow>> idle;
      for (auto& [key, flow] : self->flows) {
        if (now - flow->last > kIdle) idle.push_back(flow);
      }
      for (auto& flow : idle) self->end(flow);
      self->sweep();
    });
  }

  // Routes the flow, opens its socket and carries answers back until it ends.
  static asio::awaitable<void> run(std::shared_ptr<State> self, std::shared_ptr<Flow> flow) {
    const FlowKey key = flow->key;
    Metadata metadata;
    metadata.network = "udp";
    metadata.destination_port = key.destination.port;
    metadata.source_ip = address_of(key.client.address, self->nat46.get());
    metadata.source_port = key.client.port;
    if (self->pool->contains(key.destination.address)) {
      auto name = self->pool->name_for(key.destination.address);
      if (!name) {
        self->refuse(*flow);  // an address from an earlier session: nothing to route by
        co_return;
      }
      metadata.host = *name;
    } else {
      metadata.destination_ip = address_of(key.destination.address, self->nat46.get());
      if (self->answered) {
        if (auto name = self->answered->name_for(metadata.destination_ip->to_string())) metadata.host = *name;
      }
    }
    const std::string host = metadata.host;
    const auto destination_ip = metadata.destination_ip;
    auto route = co_await self->dispatcher.route_udp(std::move(metadata));
    flow->record = route.record;
    if (flow->ended) {
      if (flow->record) self->dispatcher.traffic().finish(flow->record->id);
      co_return;
    }
    if (!route.outbound || !route.record) {
      self->refuse(*flow);
      co_return;
    }

    asio::ip::address target;
    if (destination_ip) {
      target = *destination_ip;  // also when a real answer gave it a name
    } else {
      auto addresses = co_await self->dispatcher.resolver().resolve(host);
      if (flow->ended) co_return;
      if (!addresses || addresses->empty()) {
        self->refuse(*flow);
        co_return;
      }
      target = addresses->front();  // IPv4 first when there is one
    }
    std::error_code error;
    const asio::ip::udp::endpoint remote(target, key.destination.port);
    flow->socket.open(remote.protocol(), error);
    if (!error) {
      // The flow's own datagrams must keep the normal route, not loop back
      // into the device.
      if (const std::uint32_t mark = socket_mark(); mark != 0) {
        ::setsockopt(flow->socket.native_handle(), SOL_SOCKET, SO_MARK, &mark, sizeof mark);
      }
      flow->socket.non_blocking(true, error);
    }
    if (!error) flow->socket.connect(remote, error);
    if (error) {
      self->refuse(*flow);
      co_return;
    }
    std::weak_ptr<State> weak = self;
    std::weak_ptr<Flow> weak_flow = flow;
    self->dispatcher.traffic().set_closer(flow->record->id, [weak, weak_flow] {
      auto state = weak.lock();
      if (!state) return;
      asio::post(state->strand, [state, weak_flow] {
        if (auto closing = weak_flow.lock()) state->end(closing);
      });
    });
    flow->ready = true;
    while (!flow->pending.empty()) {
      self->send(*flow, flow->pending.front());
      flow->pending.pop_front();
    }

    std::vector<std::uint8_t> buffer(kMaxPayload);
    while (!flow->ended) {
      auto [received_error, received] = co_await flow->socket.async_receive(asio::buffer(buffer), use_tuple);
      if (received_error == asio::error::connection_refused) continue;  // an ICMP answer to an earlier datagram
      if (received_error) break;
      flow->last = Clock::now();
      if (flow->record) self->dispatcher.traffic().add_download(*flow->record, received);
      self->device->write(udp_packet(key.destination, key.client, std::span(buffer.data(), received)));
    }
    self->end(flow);
  }
};

UdpRelay::UdpRelay(asio::any_io_executor executor, Dispatcher& dispatcher, std::shared_ptr<FakeIpPool> pool,
                   std::shared_ptr<DeviceWriter> device, std::shared_ptr<const Nat46> nat46,
                   std::shared_ptr<const AnsweredNames> answered)
    : state_(std::make_shared<State>(std::move(executor), dispatcher, std::move(pool), std::move(device),
                                     std::move(nat46), std::move(answered))) {
  asio::post(state_->strand, [state = state_] { state->sweep(); });
}

UdpRelay::~UdpRelay() { close(); }

void UdpRelay::input(const FlowKey& key, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> copy(payload.begin(), payload.end());
  asio::post(state_->strand, [state = state_, key, copy = std::move(copy)]() mutable {
    state->on_datagram(key, std::move(copy));
  });
}

void UdpRelay::close() {
  asio::post(state_->strand, [state = state_] { state->close_all(); });
}

}  // namespace orvalo::helper::tun
