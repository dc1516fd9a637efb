// A TUN session for the namespace test: every captured connection goes
// through one SOCKS5 node, built from the helper's own outbound registry.
//   orvalo-tun-netns-session NODE_HOST NODE_PORT
// Prints "ready" once traffic is captured, then one line per dispatched
// flow ("flow HOST PORT"); SIGTERM stops the session (routes, rules and
// device removed) and exits 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "outbound/outbound.h"
#include "outbound/resolver.h"
#include "tun/tun_session.h"

namespace {

using namespace orvalo::helper;

class NodeDispatcher final : public Dispatcher {
 public:
  explicit NodeDispatcher(OutboundPtr node) : node_(std::move(node)) {}

  asio::awaitable<DispatchOutcome> dispatch(Metadata metadata, std::string kind) override {
    DispatchOutcome outcome;
    Destination destination{metadata.host.empty() ? metadata.destination_ip->to_string() : metadata.host,
                            metadata.destination_port};
    std::printf("flow %s %u\n", destination.host.c_str(), destination.port);
    std::fflush(stdout);
    // A named executor: GCC 12 destroys a temporary inside a braced
    // initialiser with a co_await twice, which releases a strand too often.
    auto executor = co_await asio::this_coro::executor;
    DialContext context{executor, std::chrono::seconds(10), &resolver_};
    auto dialed = co_await node_->dial(destination, context);
    if (!dialed) {
      outcome.error = dialed.error();
      co_return outcome;
    }
    auto record = std::make_shared<ConnectionRecord>();
    record->host = destination.host;
    record->port = destination.port;
    record->kind = kind;
    record->chains = {node_->name()};
    outcome.record = traffic_.open(record);
    outcome.stream = std::move(*dialed);
    co_return outcome;
  }
  asio::awaitable<UdpRoute> route_udp(Metadata) override { co_return UdpRoute{}; }
  Traffic& traffic() override { return traffic_; }
  Resolver& resolver() override { return resolver_; }

 private:
  OutboundPtr node_;
  Traffic traffic_;
  Resolver resolver_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::signal(SIGPIPE, SIG_IGN);
  const nlohmann::ordered_json entry = {{"name", "node"}, {"type", "socks5"}, {"server", argv[1]},
                                        {"port", std::atoi(argv[2])}};
  auto node = (*OutboundRegistry::standard().find("socks5"))(entry);
  if (!node) {
    std::fprintf(stderr, "%s\n", node.error().c_str());
    return 1;
  }
  NodeDispatcher dispatcher(*node);
  asio::io_context io(1);
  // The runtime configuration's fixed tun and dns sections.
  const nlohmann::json tun_section = {
      {"device", "utun100"},
      {"dns-hijack", {"any:53", "tcp://any:53"}},
      {"inet6-address", {"fdfe:ed00:0::1/126"}},
      {"route-exclude-address",
       {"0.0.0.0/8", "10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16",
        "224.0.0.0/4", "255.255.255.255/32", "fc00::/7", "fe80::/10", "ff00::/8"}}};
  const nlohmann::json dns_section = {{"fake-ip-range", "198.19.0.1/16"}};
  auto options = tun::tun_options(tun_section, dns_section, 1500, true, "mixed");
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().c_str());
    return 1;
  }
  auto session = tun::TunSession::start(io.get_executor(), dispatcher, *options);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 1;
  }
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](std::error_code, int) {
    (*session)->stop();
    io.stop();
  });
  std::printf("ready\n");
  std::fflush(stdout);
  io.run();
  session->reset();
  std::fflush(nullptr);
  std::_Exit(0);
}
