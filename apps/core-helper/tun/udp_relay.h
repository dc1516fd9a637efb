// Captured UDP (everything but the DNS queries the session answers itself)
// carried as flows of the helper's rules.
//
// A flow is one client address and port talking to one destination address
// and port. Its first datagram is routed like a UDP association of the
// mixed listener (Dispatcher::route_udp, with the name behind a fake
// address as its host); a flow that the rules send to an outbound that
// cannot carry UDP, or to REJECT, is dropped, and so are its later
// datagrams until it has been quiet for a while. A carried flow gets a UDP
// socket of its own with the TUN mark (so it keeps the normal route),
// connected to the destination, which the outbounds that carry UDP here
// (DIRECT) reach directly: the name of a fake address is resolved by the
// helper's resolver. Answers from that destination go back into the device
// as if they came from the address the client sent to. Flows end after
// kIdle without a datagram either way, when "close-connection" names them,
// when kMaxFlows are open and a new one needs the room of the quietest, or
// when the relay closes.
//
// Threads: `input` may be called from any thread (the device reader); all
// flow work runs on one strand of the session's executor. The state the
// flows share outlives the relay until their coroutines have ended, and
// device writes go through a DeviceWriter that the session shuts before it
// closes the device, so a late answer never reaches a closed descriptor.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "inbound/dispatcher.h"
#include "tun/device_writer.h"
#include "tun/fake_ip.h"
#include "tun/nat46.h"
#include "tun/packet.h"

namespace orvalo::helper::tun {

class UdpRelay {
 public:
  static constexpr std::chrono::seconds kIdle{60};
  static constexpr std::size_t kMaxFlows = 512;

  // `nat46` (null without IPv6) names the IPv6 addresses behind stand-ins;
  // `answered` (null unless the session gives real DNS answers) the names
  // behind real addresses.
  UdpRelay(asio::any_io_executor executor, Dispatcher& dispatcher, std::shared_ptr<FakeIpPool> pool,
           std::shared_ptr<DeviceWriter> device, std::shared_ptr<const Nat46> nat46,
           std::shared_ptr<const AnsweredNames> answered = nullptr);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // One captured datagram of `key` (any thread).
  void input(const FlowKey& key, std::span<const std::uint8_t> payload);
  // Ends every flow (any thread; the sockets close on the strand).
  void close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvalo::helper::tun
