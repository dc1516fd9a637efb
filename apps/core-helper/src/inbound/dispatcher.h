// What the inbound side asks of the session: route a new connection (rules,
// groups, mode) and dial it, giving back the remote stream and the record of
// the connection in the live figures. The inbound side owns the client
// stream and runs the relay. Threads: any worker thread; the methods are
// safe to call from several at once.
#pragma once

#include "outbound/outbound.h"
#include "rules/rule.h"
#include "stats/traffic.h"

#include <memory>
#include <string>

namespace orvalo::helper {

struct DispatchOutcome {
  StreamPtr stream;  // null when the connection was refused or the dial failed
  bool rejected = false;  // refused by a rule (REJECT) rather than a failure
  std::string error;
  std::shared_ptr<ConnectionRecord> record;  // registered when `stream` is set
};

struct UdpRoute {
  OutboundPtr outbound;  // null: drop the datagram
  std::shared_ptr<ConnectionRecord> record;
};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // `kind` names the inbound protocol for the connection list.
  virtual asio::awaitable<DispatchOutcome> dispatch(Metadata metadata, std::string kind) = 0;
  // Routes the first datagram of a UDP flow and registers the flow.
  virtual asio::awaitable<UdpRoute> route_udp(Metadata metadata) = 0;
  virtual Traffic& traffic() = 0;
  // Whether routing needs the client's process (then the inbound side fills
  // in its own end of the connection, which costs a system call).
  virtual bool wants_process() const { return false; }
  virtual Resolver& resolver() = 0;
};

// Relays one dispatched connection (`outcome.stream` set) with `client` until
// both ends finish, with "close-connection" able to end it from the control
// thread; then the record is finished. Every inbound (the mixed listener,
// the TUN device) ends its connections here. Runs on the connection's
// executor.
asio::awaitable<void> carry(Stream& client, DispatchOutcome outcome, Dispatcher& dispatcher);

}  // namespace orvalo::helper
