#include "tun/tun_session.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "config/yaml_json.h"
#include "inbound/dispatcher.h"
#include "tun/lwip_stack.h"
#include "tun/routing.h"
#include "tun/service_roles.h"
#include "outbound/resolver.h"
#include "tun/device_writer.h"
#include "tun/nat46.h"
#include "tun/udp_relay.h"

namespace orvalo::helper::tun {
namespace {

const std::string kTable = std::to_string(kRoutingTable);
constexpr std::chrono::seconds kTcpDnsIdle{10};
// Real answers ("redir-host"): each lookup is bounded, answers may be kept
// by the client's cache for a minute, and at most this many lookups run at
// once (further queries go unanswered, as from a busy server).
constexpr std::chrono::seconds kRealLookupLimit{5};
constexpr std::uint32_t kRealTtl = 60;
constexpr int kMaxLookupsInFlight = 256;

// The real answer to one DNS query message, resolved by the helper itself
// past the capture; the addresses answered are remembered with their name.
asio::awaitable<std::optional<std::vector<std::uint8_t>>> answer_real(std::vector<std::uint8_t> message,
                                                                      Dispatcher& dispatcher,
                                                                      std::shared_ptr<AnsweredNames> answered) {
  auto question = parse_question(message);
  if (!question) co_return std::nullopt;
  DnsRecords records;
  if (question->type == 1 || question->type == 28) {
    auto addresses = co_await with_deadline(dispatcher.resolver().resolve_past_capture(question->name),
                                            kRealLookupLimit);
    records.found = addresses.has_value();
    for (const auto& address : addresses ? *addresses : std::vector<asio::ip::address>{}) {
      if (address.is_v4() && question->type == 1) {
        records.ipv4.push_back(address.to_v4().to_uint());
      } else if (address.is_v6() && question->type == 28) {
        records.ipv6.push_back(address.to_v6().to_bytes());
      } else {
        continue;
      }
      answered->remember(address.to_string(), question->name);
    }
  }
  co_return answer_dns_records(message, records, kRealTtl);
}

// A captured UDP query answered with real addresses, written back from the
// server the client asked.
asio::awaitable<void> answer_real_udp(std::vector<std::uint8_t> message, Endpoint client, Endpoint server,
                                      Dispatcher& dispatcher, std::shared_ptr<AnsweredNames> answered,
                                      std::shared_ptr<DeviceWriter> writer, std::shared_ptr<std::atomic<int>> in_flight) {
  auto reply = co_await answer_real(std::move(message), dispatcher, std::move(answered));
  if (reply) writer->write(udp_packet(server, client, *reply));
  in_flight->fetch_sub(1);
}

// One read as an expected value, for with_deadline.
asio::awaitable<std::expected<std::size_t, std::string>> read_for_dns(Stream& client, char (&chunk)[4096]) {
  auto result = co_await client.read_some(asio::buffer(chunk));
  if (result.error && result.bytes == 0) {
    if (result.error == asio::error::eof) co_return std::size_t{0};
    co_return std::unexpected(result.error.message());
  }
  co_return result.bytes;
}

bool valid_device_name(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

bool is_ipv4_cidr(const std::string& text) { return text.find(':') == std::string::npos; }

std::vector<std::string> strings_of(const nlohmann::json& object, const char* key) {
  std::vector<std::string> out;
  if (!object.is_object() || !object.contains(key) || !object[key].is_array()) return out;
  for (const auto& item : object[key]) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

int ip(const std::vector<std::string>& args) { return run_program("ip", args); }

// The IPv6 half of the routing: the same table, marks, exclusions and
// capture rule as for IPv4; with `unreachable` the capture rule refuses
// instead of leading into the device.
bool route_ipv6(const std::string& name, const std::vector<std::string>& route_exclude, bool unreachable) {
  bool routed = (unreachable || ip({"-6", "route", "replace", "default", "dev", name, "table", kTable}) == 0) &&
                ip({"-6", "rule", "add", "pref", std::to_string(kRuleOwn), "fwmark", std::to_string(kSocketMark),
                    "lookup", "main"}) == 0;
  for (const auto& cidr : route_exclude) {
    if (routed && !is_ipv4_cidr(cidr)) {
      routed = ip({"-6", "rule", "add", "pref", std::to_string(kRuleExclude), "to", cidr, "lookup", "main"}) == 0;
    }
  }
  if (unreachable) return routed && ip({"-6", "rule", "add", "pref", std::to_string(kRuleCapture), "unreachable"}) == 0;
  return routed && ip({"-6", "rule", "add", "pref", std::to_string(kRuleCapture), "lookup", kTable}) == 0;
}

}  // namespace

std::expected<TunOptions, std::string> tun_options(const nlohmann::json& tun, const nlohmann::json& dns,
                                                   unsigned mtu, bool ipv6, const std::string& stack) {
  TunOptions options;
  if (tun.is_object() && tun.contains("device") && tun["device"].is_string()) {
    options.device = tun["device"].get<std::string>();
  }
  if (!valid_device_name(options.device)) return std::unexpected("Invalid TUN device name");
  if (mtu < 1280 || mtu > 9000) return std::unexpected("MTU must be between 1280 and 9000");
  options.mtu = mtu;
  options.ipv6 = ipv6;
  options.stack = stack;
  options.inet6_addresses = strings_of(tun, "inet6-address");
  options.route_exclude = strings_of(tun, "route-exclude-address");
  options.hijack_dns = false;
  options.hijack_tcp_dns = false;
  for (const auto& entry : strings_of(tun, "dns-hijack")) {
    if (entry == "any:53" || entry == "udp://any:53") options.hijack_dns = true;
    if (entry == "tcp://any:53") options.hijack_tcp_dns = true;
  }
  if (tun.is_object() && tun.contains("auto-route") && tun["auto-route"].is_boolean()) {
    options.auto_route = tun["auto-route"].get<bool>();
  }
  if (tun.is_object() && tun.contains("strict-route") && tun["strict-route"].is_boolean()) {
    options.strict_route = tun["strict-route"].get<bool>();
  }
  if (dns.is_object() && dns.contains("fake-ip-range") && dns["fake-ip-range"].is_string()) {
    options.fake_ip_range = dns["fake-ip-range"].get<std::string>();
  }
  if (!FakeIpPool::from_range(options.fake_ip_range)) return std::unexpected("Invalid fake-ip-range");
  return options;
}

namespace {
// The user's own DNS settings ask for real answers instead of fake ones.
bool wants_redir_host(const nlohmann::json& settings) {
  if (!settings.is_object() || !settings.contains("dns") || !settings["dns"].is_object()) return false;
  const auto& dns = settings["dns"];
  return dns.value("custom", false) == true && dns.contains("mode") && dns["mode"] == "redir-host";
}
}  // namespace

TunSession::TunSession(asio::any_io_executor executor, Dispatcher& dispatcher, TunOptions options,
                       FakeIpPool pool)
    : executor_(std::move(executor)),
      dispatcher_(dispatcher),
      options_(std::move(options)),
      pool_(std::make_shared<FakeIpPool>(std::move(pool))) {}

std::expected<std::unique_ptr<TunSession>, std::string> TunSession::start(asio::any_io_executor executor,
                                                                          Dispatcher& dispatcher,
                                                                          const TunOptions& options) {
  auto pool = FakeIpPool::from_range(options.fake_ip_range);
  if (!pool) return std::unexpected("Invalid fake-ip-range");
  std::unique_ptr<TunSession> session(new TunSession(executor, dispatcher, options, std::move(*pool)));
  remove_stale_routing();

  session->device_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (session->device_ < 0) return std::unexpected("Cannot open /dev/net/tun: " + std::string(std::strerror(errno)));
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(request.ifr_name, IFNAMSIZ, "%s", options.device.c_str());
  if (::ioctl(session->device_, TUNSETIFF, &request) != 0) {
    return std::unexpected("Cannot create TUN device " + options.device + ": " + std::strerror(errno));
  }
  if (options.ipv6) session->nat46_ = std::make_shared<Nat46>();
  session->writer_ = std::make_shared<DeviceWriter>(session->device_, session->nat46_);
  const std::string& name = options.device;
  if (ip({"link", "set", "dev", name, "mtu", std::to_string(options.mtu)}) != 0 ||
      ip({"addr", "add", options.inet4_address, "dev", name}) != 0 ||
      ip({"link", "set", "dev", name, "up"}) != 0) {
    return std::unexpected("Cannot configure TUN device " + name);
  }
  if (options.ipv6) {
    for (const auto& address : options.inet6_addresses) {
      (void)ip({"-6", "addr", "add", address, "dev", name, "nodad"});
    }
  }

  TunSession* self = session.get();
  // IPv6 packets grow by 20 bytes on their way back out (nat46.h), so the
  // stack sends segments that fit the device in either form.
  const unsigned stack_mtu = options.ipv6 ? options.mtu - 20 : options.mtu;
  session->stack_ = LwipStack::create(
      stack_mtu, session->flows_, [self](std::vector<std::uint8_t> packet) { self->from_stack(std::move(packet)); },
      [self](std::shared_ptr<LwipFlow> flow, FlowKey key) {
        asio::co_spawn(asio::make_strand(self->executor_), self->carry_flow(std::move(flow), key), asio::detached);
      });
  if (!session->stack_) return std::unexpected("Cannot start the TUN network stack");
  session->udp_ = std::make_unique<UdpRelay>(executor, dispatcher, session->pool_, session->writer_, session->nat46_,
                                             options.redir_host ? session->answered_ : nullptr);

  // From here on the helper's own sockets must keep their normal route, and
  // its own lookups must not take the session's fake answers for real ones.
  set_socket_mark(kSocketMark);
  set_fake_range(session->pool_->network(), session->pool_->mask());
  session->routed_ = true;
  if (options.auto_route && !route_all(name, options)) {
    return std::unexpected("Cannot route traffic into TUN device " + name);
  }

  session->wake_ = ::eventfd(0, EFD_CLOEXEC);
  session->running_ = true;
  session->reader_ = std::thread([self] { self->read_loop(); });
  return session;
}

// Everything into the device but the helper's own marked sockets and the
// excluded ranges, for IPv4 and, when the session carries it, IPv6.
bool TunSession::route_all(const std::string& name, const TunOptions& options) {
  bool routed = ip({"route", "replace", "default", "dev", name, "table", kTable}) == 0 &&
                ip({"rule", "add", "pref", std::to_string(kRuleOwn), "fwmark", std::to_string(kSocketMark),
                    "lookup", "main"}) == 0;
  for (const auto& cidr : options.route_exclude) {
    if (routed && is_ipv4_cidr(cidr)) {
      routed = ip({"rule", "add", "pref", std::to_string(kRuleExclude), "to", cidr, "lookup", "main"}) == 0;
    }
  }
  routed = routed && ip({"rule", "add", "pref", std::to_string(kRuleCapture), "lookup", kTable}) == 0;
  if (!routed) return false;
  if (options.ipv6 && route_ipv6(name, options.route_exclude, false)) return true;
  // A machine without IPv6 has no IPv6 traffic to capture, and with ipv6
  // off the session carries none: IPv4 only. Strict routing then makes
  // IPv6 unreachable instead of letting it pass the capture.
  remove_ipv6_routing();
  if (options.strict_route) (void)route_ipv6(name, options.route_exclude, true);
  return true;
}

TunSession::~TunSession() { stop(); }

void TunSession::stop() {
  running_ = false;
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  if (reader_.joinable()) reader_.join();
  if (routed_) {
    remove_stale_routing();
    set_socket_mark(0);
    set_fake_range(0, 0);
    routed_ = false;
  }
  stack_.reset();
  udp_.reset();
  // Flows still winding down on other threads write nowhere from here on.
  if (writer_) writer_->shut();
  if (device_ >= 0) ::close(device_);  // the device goes, and its addresses with it
  device_ = -1;
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

std::expected<TunOptions, std::string> tun_options_from_start(const nlohmann::json& request) {
  if (!request.is_object() || !request.contains("config") || !request["config"].is_string()) {
    return std::unexpected("start 请求缺少配置");
  }
  auto config = yaml_to_json(request["config"].get_ref<const std::string&>());
  if (!config) return std::unexpected(config.error());
  const nlohmann::json document = nlohmann::json::parse(config->dump(), nullptr, false);
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& tun = document.is_object() && document.contains("tun") ? document["tun"] : empty;
  const nlohmann::json& dns = document.is_object() && document.contains("dns") ? document["dns"] : empty;
  unsigned mtu = 1500;
  bool ipv6 = true;
  std::string stack = "mixed";
  if (request.contains("settings") && request["settings"].is_object()) {
    const auto& settings = request["settings"];
    if (settings.contains("mtu") && settings["mtu"].is_number_integer()) {
      const auto value = settings["mtu"].get<long long>();
      mtu = value < 0 || value > 65535 ? 0 : static_cast<unsigned>(value);  // 0 fails the range check
    }
    if (settings.contains("ipv6") && settings["ipv6"].is_boolean()) ipv6 = settings["ipv6"].get<bool>();
    if (settings.contains("stack") && settings["stack"].is_string()) stack = settings["stack"].get<std::string>();
  }
  auto options = tun_options(tun, dns, mtu, ipv6, stack);
  if (options && request.contains("settings")) options->redir_host = wants_redir_host(request["settings"]);
  return options;
}

void TunSession::read_loop() {
  // However the loop ends (stop, or the device going away under us), the
  // session no longer captures: "status" then reports tun false and the
  // client shows the session as failed.
  struct Ended {
    std::atomic<bool>& running;
    ~Ended() { running = false; }
  } ended{running_};
  std::vector<std::uint8_t> buffer(65536);
  std::vector<std::uint8_t> ipv6_buffer;
  while (running_) {
    pollfd fds[2] = {{device_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) {
      if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
      continue;
    }
    const ssize_t got = ::read(device_, buffer.data(), buffer.size());
    if (got < 0 && errno != EAGAIN && errno != EINTR) return;  // the device is gone
    if (got <= 0) continue;
    std::span<std::uint8_t> packet(buffer.data(), static_cast<std::size_t>(got));
    // IPv6 travels the IPv4 path under stand-in addresses; a captured IPv4
    // packet must not pose as one of them.
    const bool from_ipv6 = (packet[0] >> 4) == 6;
    if (from_ipv6) {
      auto translated = nat46_ ? nat46_->to_ipv4(packet) : std::nullopt;
      if (!translated) continue;
      ipv6_buffer = std::move(*translated);
      packet = std::span<std::uint8_t>(ipv6_buffer);
    }
    auto view = parse_ipv4(packet);
    if (!view) continue;  // fragments, other protocols: not carried
    if (!from_ipv6 && (Nat46::contains(view->source.address) || Nat46::contains(view->destination.address))) continue;
    if (view->protocol == kProtoUdp) {
      if (options_.hijack_dns && view->destination.port == 53 && options_.redir_host) {
        if (dns_in_flight_->load() < kMaxLookupsInFlight) {
          dns_in_flight_->fetch_add(1);
          const auto message = udp_payload(packet, *view);
          asio::co_spawn(executor_,
                         answer_real_udp(std::vector<std::uint8_t>(message.begin(), message.end()), view->source,
                                         view->destination, dispatcher_, answered_, writer_, dns_in_flight_),
                         asio::detached);
          dns_answers_.fetch_add(1);
        }
      } else if (options_.hijack_dns && view->destination.port == 53) {
        if (auto reply = answer_dns(packet, *view, *pool_)) {
          write_device(*reply);
          dns_answers_.fetch_add(1);
        }
      } else {
        udp_->input(FlowKey{view->source, view->destination}, udp_payload(packet, *view));
      }
      continue;
    }
    const bool syn = (view->tcp_flags & 0x02) != 0 && (view->tcp_flags & 0x10) == 0;
    const FlowKey key{view->source, view->destination};
    const auto port = flows_.inbound(key, syn);
    if (!port) continue;
    rewrite(packet, *view, Endpoint{kClientAddress, *port}, Endpoint{kStackAddress, kStackPort});
    stack_->input(packet);
  }
}

void TunSession::from_stack(std::vector<std::uint8_t> packet) {
  auto view = parse_ipv4(packet);
  if (!view || view->protocol != kProtoTcp || view->destination.address != kClientAddress) return;
  const auto key = flows_.flow(view->destination.port);
  if (!key) return;
  rewrite(packet, *view, key->destination, key->client);
  write_device(packet);
}

void TunSession::write_device(std::span<const std::uint8_t> packet) {
  if (writer_) writer_->write(packet);
}

// DNS over TCP: two-byte length, message; answered like the UDP queries
// until the client closes or sends something that is not a query. Each
// read is bounded so a silent client does not hold the flow forever.
asio::awaitable<void> TunSession::answer_tcp_dns(Stream& client) {
  auto pool = pool_;
  auto answered = answered_;
  const bool real = options_.redir_host;
  Dispatcher& dispatcher = dispatcher_;
  std::string pending;
  char chunk[4096];
  for (;;) {
    while (pending.size() >= 2) {
      const std::size_t length = (static_cast<std::uint8_t>(pending[0]) << 8) | static_cast<std::uint8_t>(pending[1]);
      if (pending.size() < 2 + length) break;
      std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(pending.data()) + 2, length);
      // Named values only around the co_await: GCC 12 mishandles
      // temporaries in a conditional expression that holds one.
      std::optional<std::vector<std::uint8_t>> answer;
      if (real) {
        std::vector<std::uint8_t> query(message.begin(), message.end());
        answer = co_await answer_real(std::move(query), dispatcher, answered);
      } else {
        answer = answer_dns_message(message, *pool);
      }
      if (!answer) co_return;
      std::string framed;
      framed.push_back(static_cast<char>(answer->size() >> 8));
      framed.push_back(static_cast<char>(answer->size()));
      framed.append(answer->begin(), answer->end());
      if ((co_await client.write_all(asio::buffer(framed))).error) co_return;
      dns_answers_.fetch_add(1);
      pending.erase(0, 2 + length);
    }
    auto read = co_await with_deadline(read_for_dns(client, chunk), kTcpDnsIdle);
    if (!read || *read == 0) co_return;
    pending.append(chunk, *read);
    if (pending.size() > 2 + 65535) co_return;
  }
}

asio::awaitable<void> TunSession::carry_flow(std::shared_ptr<LwipFlow> flow, FlowKey key) {
  auto executor = co_await asio::this_coro::executor;
  auto pool = pool_;
  Dispatcher& dispatcher = dispatcher_;
  LwipStream client(std::move(flow), executor);
  if (options_.hijack_tcp_dns && key.destination.port == 53) {
    co_await answer_tcp_dns(client);
    client.close();
    co_return;
  }
  Metadata metadata;
  metadata.network = "tcp";
  metadata.destination_port = key.destination.port;
  metadata.source_ip = address_of(key.client.address, nat46_.get());
  metadata.source_port = key.client.port;
  if (pool->contains(key.destination.address)) {
    auto name = pool->name_for(key.destination.address);
    if (!name) {
      client.close();  // an address from an earlier session: nothing to route by
      co_return;
    }
    metadata.host = *name;
  } else {
    metadata.destination_ip = address_of(key.destination.address, nat46_.get());
    // With real answers the name the client looked up still counts for the rules.
    if (options_.redir_host) {
      if (auto name = answered_->name_for(metadata.destination_ip->to_string())) metadata.host = *name;
    }
  }
  auto outcome = co_await dispatcher.dispatch(std::move(metadata), "Tun");
  if (!outcome.stream) {
    client.close();
    co_return;
  }
  co_await carry(client, std::move(outcome), dispatcher);
}

}  // namespace orvalo::helper::tun
