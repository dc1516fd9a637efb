// A TUN session: captures the machine's traffic and feeds it to the helper's
// rules and outbounds as if it had come through the mixed listener.
//
// `start` creates the TUN device (named by the configuration's `device`),
// gives it its addresses and MTU, and routes everything into it with policy
// routing: a table of its own whose default route is the device, a rule that
// sends the helper's own marked sockets (SO_MARK, see socket_mark) and every
// `route-exclude-address` to the main table, and a rule that sends the rest
// to the table. UDP to port 53 (the `dns-hijack` entries) is answered from a
// fake-IP pool (`fake-ip-range`), or with real addresses when the user's DNS
// settings ask for "redir-host"; TCP goes through lwIP and each connection
// becomes a Dispatcher::dispatch of kind "Tun" whose stream is relayed;
// other UDP becomes flows of the rules (udp_relay.h). With `ipv6` the same
// is done for IPv6 (its routes and rules too), whose packets travel the
// IPv4 path under stand-in addresses (nat46.h).
//
// `stop` (also run by the destructor) removes the rules and the table's
// routes and closes the device, which takes its addresses with it. If the
// process dies instead, the kernel removes the device and every route
// through it; the leftover rules point to an empty table (routing is as
// before) and are removed by `remove_stale_routing`, which the service runs
// when a session helper exits and every session runs before it starts.
//
// Threads: start and stop on the helper's io_context thread; the device
// reader is a thread of its own; flows run on strands of `executor`.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "inbound/dispatcher.h"
#include "tun/fake_ip.h"
#include "tun/packet.h"
#include "tun/routing.h"

namespace orvalo::helper::tun {

class LwipStack;
class UdpRelay;
class DeviceWriter;
class Nat46;

struct TunOptions {
  std::string device = "utun100";
  unsigned mtu = 1500;
  bool ipv6 = true;
  std::string stack = "mixed";
  std::string inet4_address = "198.18.0.1/30";
  std::vector<std::string> inet6_addresses;
  std::vector<std::string> route_exclude;  // CIDRs that keep their normal route
  bool hijack_dns = true;                  // "any:53" among the dns-hijack entries
  bool hijack_tcp_dns = true;              // "tcp://any:53" among them
  std::string fake_ip_range = "198.19.0.1/16";
  // `auto-route` false: the device only, the routes are the user's own.
  bool auto_route = true;
  // `strict-route`: what the session cannot carry is unreachable rather
  // than left on its normal way; here that is IPv6 when the session carries
  // IPv4 only.
  bool strict_route = false;
  // The user's DNS settings (custom, mode "redir-host") ask for real
  // answers: captured queries are resolved by the helper past the capture,
  // and connections to the addresses answered are routed by name as well.
  bool redir_host = false;
};

// The options of the runtime configuration's `tun` and `dns` sections (as
// JSON) with the user's mtu, ipv6 and stack settings; a message naming what
// is wrong otherwise.
std::expected<TunOptions, std::string> tun_options(const nlohmann::json& tun, const nlohmann::json& dns,
                                                   unsigned mtu, bool ipv6, const std::string& stack);

// The same from a "start" request: the `tun` and `dns` sections of its
// runtime configuration text and `mtu`, `ipv6`, `stack` of its settings
// (defaults 1500, true, "mixed" when absent).
std::expected<TunOptions, std::string> tun_options_from_start(const nlohmann::json& request);

class TunSession {
 public:
  static std::expected<std::unique_ptr<TunSession>, std::string> start(asio::any_io_executor executor,
                                                                       Dispatcher& dispatcher,
                                                                       const TunOptions& options);
  ~TunSession();
  TunSession(const TunSession&) = delete;
  TunSession& operator=(const TunSession&) = delete;

  void stop();
  bool running() const { return running_.load(); }
  std::uint64_t dns_answers() const { return dns_answers_.load(); }

 private:
  TunSession(asio::any_io_executor executor, Dispatcher& dispatcher, TunOptions options, FakeIpPool pool);
  static bool route_all(const std::string& name, const TunOptions& options);
  void read_loop();
  void from_stack(std::vector<std::uint8_t> packet);
  void write_device(std::span<const std::uint8_t> packet);
  asio::awaitable<void> answer_tcp_dns(Stream& client);
  asio::awaitable<void> carry_flow(std::shared_ptr<struct LwipFlow> flow, FlowKey key);

  asio::any_io_executor executor_;
  Dispatcher& dispatcher_;
  TunOptions options_;
  std::shared_ptr<FakeIpPool> pool_;  // shared with flows that outlive a stop
  std::shared_ptr<AnsweredNames> answered_ = std::make_shared<AnsweredNames>();
  std::shared_ptr<std::atomic<int>> dns_in_flight_ = std::make_shared<std::atomic<int>>(0);
  FlowTable flows_;
  int device_ = -1;
  int wake_ = -1;  // eventfd that ends the reader
  std::shared_ptr<Nat46> nat46_;         // null without IPv6
  std::shared_ptr<DeviceWriter> writer_;  // shared with UDP flows that outlive a stop
  std::unique_ptr<LwipStack> stack_;
  std::unique_ptr<UdpRelay> udp_;
  std::thread reader_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> dns_answers_{0};
  bool routed_ = false;
};

}  // namespace orvalo::helper::tun
