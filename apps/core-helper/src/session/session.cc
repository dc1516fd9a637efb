/*
 * Runs one proxy session from a JSON start request to shutdown. start() checks the request, loads
 * configuration, rule sets and policies, opens the listener and spawns the background loops;
 * handle() answers later control requests. For a connection, dispatch() has decide() choose a
 * target by mode or rules, gets an outbound from the policy table, dials it and registers a record
 * with traffic_. state_mutex_ guards the mode, the chosen group and the policy selections once
 * connections run. shutdown() clears alive_, which the coroutines test after waiting.
 */
#include "session/session.h"

#include "session/process_lookup.h"
#if ORVALO_HAVE_TUN
#include "tun/tun_session.h"
#endif
#include "outbound/dns_client.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace orvalo::helper {
namespace {

constexpr auto kDialTimeout = std::chrono::seconds(10);
constexpr auto kConnectivityPeriod = std::chrono::seconds(30);
constexpr auto kConnectivityLimit = std::chrono::milliseconds(5000);

// The first two fields of statm are total and resident size in pages. 2500 resident pages of 4096
// bytes give 10240000 bytes.
std::optional<std::uint64_t> resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (!(statm >> size >> resident)) {
    return std::nullopt;
  }
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Returns the first IPv4 address of an interface that is up and not loopback, in the order the
// system lists them, or JSON null when there is none.
nlohmann::json lan_ip() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return nullptr;
  }
  nlohmann::json found = nullptr;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test has to come before the
    // family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_LOOPBACK) != 0 || (entry->ifa_flags & IFF_UP) == 0) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr) {
      found = std::string(text);
      break;
    }
  }
  ::freeifaddrs(list);
  return found;
}

std::string endpoint_text(const std::optional<asio::ip::address>& address, std::uint16_t port) {
  if (!address) {
    return {};
  }
  auto plain = unmapped(*address);
  return plain.is_v6() ? "[" + plain.to_string() + "]:" + std::to_string(port)
                       : plain.to_string() + ":" + std::to_string(port);
}

// A missing key and a value of another type both come back as "", so callers test for emptiness
// only.
std::string string_of(const nlohmann::json& request, const char* key) {
  auto found = request.find(key);
  return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool valid_mode(const std::string& mode) {
  return mode == "rule" || mode == "global" || mode == "direct";
}

}  // namespace

// The alive_ flag lives behind a shared pointer. The loops copy the pointer and can still read the
// flag after the session object is gone.
Session::Session(asio::any_io_executor executor, HelperMode mode)
    : executor_(executor),
      helper_mode_(mode),
      session_id_(random_uuid()),
      started_(std::chrono::steady_clock::now()),
      alive_(std::make_shared<std::atomic<bool>>(true)) {}

Session::~Session() { shutdown(); }

// Request, configuration and selection are worked out in locals first, so a refusal up to that
// point leaves the members as they were. Listener and TUN errors come later, when the members are
// already set.
std::expected<nlohmann::json, std::string> Session::start(const nlohmann::json& request) {
  auto tun = request.find("tun");
  const bool wants_tun = tun != request.end() && tun->is_boolean() && tun->get<bool>();
  if (wants_tun && helper_mode_ != HelperMode::kTun) {
    return std::unexpected(std::string("此内核进程不提供 TUN 模式"));
  }
#if ORVALO_HAVE_TUN
  std::optional<tun::TunOptions> tun_options;
  if (wants_tun) {
    auto options = tun::tun_options_from_start(request);
    if (!options) {
      return std::unexpected(options.error());
    }
    tun_options = std::move(*options);
  }
#endif
  std::string mode = string_of(request, "mode");
  if (mode.empty()) {
    mode = "rule";
  }
  if (!valid_mode(mode)) {
    return std::unexpected(std::string("无效代理模式"));
  }
  auto config_text = request.find("config");
  if (config_text == request.end() || !config_text->is_string()) {
    return std::unexpected(std::string("start 请求缺少配置"));
  }
  auto settings = request.contains("settings") ? parse_settings(request["settings"]) : SessionSettings{};
  // Listening beyond loopback is honoured in user mode only, whatever the request's settings say.
  if (helper_mode_ != HelperMode::kUser) {
    settings.allow_lan = false;
  }
  auto config = load_config(config_text->get_ref<const std::string&>(), OutboundRegistry::standard());
  if (!config) {
    return std::unexpected("配置无效: " + config.error());
  }
  auto sets = load_rule_sets(*config, default_provider_options());
  if (!sets) {
    return std::unexpected(sets.error());
  }
  auto policies = std::make_unique<PolicyTable>(*config);
  std::string group = string_of(request, "group");
  std::string node = string_of(request, "node");
  // A node without a group is ignored. A group without a node keeps the policy table's own
  // selection and still becomes the target of global mode.
  if (!group.empty()) {
    if (!policies->is_group(group)) {
      return std::unexpected("策略组不存在: " + group);
    }
    if (!node.empty()) {
      if (auto selected = policies->select(group, node); !selected) {
        return std::unexpected(selected.error());
      }
    }
  }

  // From here on the members are assigned. No lock is taken, because the listener and the loops
  // that read them have not been started yet.
  settings_ = settings;
  resolver_.set_ipv6(settings_.ipv6);
  if (settings_.dns_custom) {
    resolver_.set_nameservers(udp_nameservers(settings_.nameservers));
  }
  mode_ = mode;
  group_ = group;
  config_ = std::move(*config);
  rule_sets_ = std::move(*sets);
  // Worked out once, so dispatch() can skip the costly process lookup when no rule needs a process
  // name.
  needs_process_ = std::any_of(config_->rules.begin(), config_->rules.end(),
                               [](const Rule& rule) { return rule.mentions(RuleType::kProcessName); });
  policies_ = std::move(policies);

  nlohmann::json answer = {{"ok", true}, {"session_id", session_id_}};
  // A probe session opens no listener, so its answer has no "port" and the workers are not
  // created.
  if (helper_mode_ != HelperMode::kProbe) {
    std::optional<InboundCredentials> credentials;
    // API mode alone puts credentials on the listener; the other modes pass an empty optional.
    if (helper_mode_ == HelperMode::kApi) {
      credentials = InboundCredentials{kApiProxyUser, string_of(request, "token")};
    }
    workers_ = std::make_unique<WorkerPool>(WorkerPool::default_threads());
    inbound_ = std::make_unique<MixedInbound>(executor_, workers_->executors(), *this, credentials);
    auto address = settings_.allow_lan ? asio::ip::address(asio::ip::address_v6::any())
                                       : asio::ip::address(asio::ip::address_v4::loopback());
    auto port = inbound_->listen(address);
    if (!port && settings_.allow_lan) {
      port = inbound_->listen(asio::ip::address_v4::any());
    }
    if (!port) {
      inbound_.reset();
      return std::unexpected(port.error());
    }
    answer["port"] = *port;
#if ORVALO_HAVE_TUN
    if (tun_options) {
      // Captured connections are dispatched like the listener's.
      auto captured = tun::TunSession::start(executor_, *this, *tun_options);
      if (!captured) {
        // The listener is already open here, so it is closed again to keep a failed start from
        // leaving a port in use.
        inbound_->close();
        inbound_.reset();
        return std::unexpected(captured.error());
      }
      tun_ = std::move(*captured);
    }
#endif
    if (helper_mode_ == HelperMode::kUser) {
      // Values left behind by a session that crashed come back first,
      // whether or not this session sets the proxy again.
      system_proxy_.restore();
      auto system_proxy = request.find("system_proxy");
      if (system_proxy != request.end() && system_proxy->is_boolean() && system_proxy->get<bool>()) {
        // Needs the port the listener really got, so this can only come after listen() has
        // succeeded.
        system_proxy_.apply(*port);
      }
    }
  }
  started_ = std::chrono::steady_clock::now();
  // Tells shutdown() that start() got this far; without it the system proxy is not restored there.
  started_session_ = true;
  // The loops are spawned last because they use the configuration and policies set above.
  asio::co_spawn(executor_, tick_loop(), asio::detached);
  if (helper_mode_ == HelperMode::kUser || helper_mode_ == HelperMode::kTun) {
    asio::co_spawn(executor_, connectivity_loop(), asio::detached);
  }
  // Without groups to check there would be nothing for the loop to test.
  if (helper_mode_ != HelperMode::kProbe && !policies_->checked_groups().empty()) {
    asio::co_spawn(executor_, health_loop(), asio::detached);
  }
  return answer;
}

// Works once; later calls, including the one from the destructor, return at the first test. The
// flag is cleared before anything is closed, so a dial finishing meanwhile sees that the session
// has ended. New connections are then stopped before the open ones are closed.
void Session::shutdown() {
  if (!*alive_) {
    return;
  }
  *alive_ = false;
#if ORVALO_HAVE_TUN
  tun_.reset();  // routes, rules and device go first
#endif
  if (inbound_) {
    inbound_->close();
  }
  traffic_.close("all");
  if (helper_mode_ == HelperMode::kUser && started_session_) {
    system_proxy_.restore();
  }
}

nlohmann::json Session::status() const {
#if ORVALO_HAVE_TUN
  const bool tun_running = tun_ && tun_->running();
#else
  const bool tun_running = false;
#endif
  auto& traffic = const_cast<Traffic&>(traffic_);
  std::string mode;
  {
    // The copy is made under the lock because a "mode" request may replace the string at the same
    // time.
    std::lock_guard lock(state_mutex_);
    mode = mode_;
  }
  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
  auto memory = resident_bytes();
  nlohmann::json stats = {
      {"proxy_port", inbound_ ? inbound_->port() : 0},
      {"session_id", session_id_},
      {"traffic_available", true},
      {"active_connections", traffic.active()},
      {"core_memory", memory ? nlohmann::json(*memory) : nlohmann::json(nullptr)},
      {"uptime", uptime.count()},
      {"peak_up", traffic.peak_up()},
      {"peak_down", traffic.peak_down()},
      {"upload_total", traffic.upload_total()},
      {"download_total", traffic.download_total()},
      {"recent_requests", traffic.recent_requests()},
      {"dns_queries", resolver_.queries()},
      {"lan_ip", lan_ip()},
      {"allow_lan", settings_.allow_lan},
  };
  return {{"up", traffic.up_rate()},
          {"down", traffic.down_rate()},
          {"system_proxy", system_proxy_.applied()},
          {"tun", tun_running},
          {"mode", mode},
          {"connectivity", connectivity_},
          {"stats", std::move(stats)}};
}

// Answers one control request with JSON or a reason for refusal. The request is held by reference,
// so the caller must keep it alive until the coroutine finishes; "latency" is the operation that
// suspends.
asio::awaitable<std::expected<nlohmann::json, std::string>> Session::handle(
    const nlohmann::json& request) {
  std::string op = string_of(request, "op");
  if (op == "status") {
    co_return status();
  }
  // Only acknowledges the request; shutdown() is not called from here.
  if (op == "stop") {
    co_return nlohmann::json{{"ok", true}};
  }
  if (op == "mode") {
    std::string mode = string_of(request, "mode");
    if (!valid_mode(mode)) {
      co_return std::unexpected(std::string("无效代理模式"));
    }
    {
      // The new mode applies to decisions made from now on; connections already open keep their
      // route.
      std::lock_guard lock(state_mutex_);
      mode_ = mode;
    }
    co_return nlohmann::json{{"ok", true}, {"mode", mode}};
  }
  if (op == "select") {
    std::string group = string_of(request, "group");
    std::string node = string_of(request, "node");
    std::expected<void, std::string> selected;
    {
      // Selection and group_ change under one lock, so decide() cannot see a half-made change. A
      // refused selection leaves group_ alone.
      std::lock_guard lock(state_mutex_);
      selected = policies_->select(group, node);
      if (selected) {
        group_ = group;
      }
    }
    if (!selected) {
      co_return std::unexpected(selected.error());
    }
    co_return nlohmann::json{{"ok", true}, {"group", group}, {"node", node}};
  }
  if (op == "connections") {
    co_return traffic_.connections();
  }
  if (op == "close-connection") {
    std::string id = string_of(request, "id");
    if (id.empty()) {
      co_return std::unexpected(std::string("缺少连接标识"));
    }
    auto closed = traffic_.close(id);
    // Closing "all" with nothing open is a success with a count of 0, while a single id that
    // matches nothing is an error.
    if (closed == 0 && id != "all") {
      co_return std::unexpected(std::string("连接不存在或已关闭"));
    }
    co_return nlohmann::json{{"ok", true}, {"closed", closed}};
  }
  if (op == "latency") {
    std::string node = string_of(request, "node");
    auto delay = co_await latency(node);
    if (!delay) {
      co_return std::unexpected(delay.error());
    }
    co_return nlohmann::json{{"delay", *delay}};
  }
  if (op == "start") {
    co_return std::unexpected(std::string("会话已经启动"));
  }
  co_return std::unexpected("未知请求: " + op);
}

// Takes no lock itself, so the caller must hold state_mutex_ as decide() does. Falls back from the
// chosen group to the first group, then to DIRECT.
std::string Session::global_target() const {
  if (!group_.empty() && policies_->contains(group_)) {
    return group_;
  }
  auto first = policies_->first_group();
  return first.empty() ? std::string("DIRECT") : first;
}

// The context carries a plain pointer to resolver_, so the session must outlive any dial that uses
// it.
DialContext Session::dial_context(asio::any_io_executor executor) {
  return DialContext{std::move(executor), std::chrono::milliseconds(kDialTimeout), &resolver_};
}

// Holds the lock for the lookup alone. Callers dial through the returned route afterwards, so a
// slow dial does not block mode or selection changes.
std::optional<Route> Session::route_locked(const std::string& name, const Metadata& metadata) {
  std::lock_guard lock(state_mutex_);
  return policies_->route(name, metadata);
}

// Direct and global mode answer without looking at the rules; otherwise the first matching rule
// wins. metadata is taken by reference because an address resolved here is used again by the
// caller.
asio::awaitable<Session::Decision> Session::decide(Metadata& metadata) {
  std::string mode;
  std::string global;
  {
    // Both values are copied inside this scope so that the lock is gone before the first co_await.
    // A mutex held across a suspension could block other coroutines or be released on another
    // thread.
    std::lock_guard lock(state_mutex_);
    mode = mode_;
    global = global_target();
  }
  if (mode == "direct") {
    co_return Decision{"DIRECT", "Direct", ""};
  }
  if (mode == "global") {
    co_return Decision{global, "Global", ""};
  }
  // The rules and their rule sets do not change after start: no lock.
  bool resolved = false;
  for (const auto& rule : config_->rules) {
    // The name is resolved only when a rule that wants an address is reached. If an earlier domain
    // rule matches, no query is made.
    if (!resolved && !metadata.destination_ip && !metadata.host.empty() && rule.wants_ip()) {
      // Set before the query, so a failed lookup is not repeated for each later address rule.
      resolved = true;
      auto addresses = co_await resolver_.resolve(metadata.host);
      if (addresses && !addresses->empty()) {
        metadata.destination_ip = addresses->front();
      }
    }
    if (rule.matches(metadata)) {
      co_return Decision{rule.target, rule.type == RuleType::kMatch ? "Match" : rule.type_name,
                         rule.payload};
    }
  }
  // Reached when no rule matched; the connection goes direct and is reported like a final match
  // rule.
  co_return Decision{"DIRECT", "Match", ""};
}

// Takes a connection from metadata to an open stream with its record. Every failure returns early
// with outcome.error set and no stream.
asio::awaitable<DispatchOutcome> Session::dispatch(Metadata metadata, std::string kind) {
  DispatchOutcome outcome;
  if (!*alive_ || !policies_) {
    outcome.error = "session ended";
    co_return outcome;
  }
  // Must come before decide(), since process rules read metadata.process. The lookup needs both
  // ends of the client's connection.
  if (needs_process_ && metadata.source_ip && metadata.inbound_ip) {
    metadata.process = process_name_for(metadata.network, *metadata.source_ip, metadata.source_port,
                                        *metadata.inbound_ip, metadata.inbound_port);
  }
  auto decision = co_await decide(metadata);
  auto route = route_locked(decision.target, metadata);
  if (!route) {
    outcome.error = "no route";
    co_return outcome;
  }
  // The separate flag lets the caller tell a refusal by rule from a failed connection.
  if (route->outbound->kind() == "Reject") {
    outcome.rejected = true;
    outcome.error = "rejected";
    co_return outcome;
  }
  Destination destination;
  destination.port = metadata.destination_port;
  // A direct dial reuses the address the rules were matched against, which saves a second lookup.
  // Other outbounds get the host name if there is one.
  if (route->outbound->kind() == "Direct" && metadata.destination_ip) {
    destination.host = unmapped(*metadata.destination_ip).to_string();
  } else {
    // Without a host name the address is dereferenced unchecked, so metadata must carry at least
    // one of the two.
    destination.host = !metadata.host.empty() ? metadata.host
                                              : unmapped(*metadata.destination_ip).to_string();
  }
  // Uses the executor this coroutine runs on, not executor_, so the dial stays with the
  // connection's own worker.
  auto context = dial_context(co_await asio::this_coro::executor);
  auto dialed = co_await route->outbound->dial(destination, context);
  if (!dialed) {
    outcome.error = dialed.error();
    co_return outcome;
  }
  // The session may have ended during the dial. The stream is not yet registered, so closing all
  // connections in shutdown() could not have reached it.
  if (!*alive_) {
    (*dialed)->close();
    outcome.error = "session ended";
    co_return outcome;
  }
  auto record = std::make_shared<ConnectionRecord>();
  record->host = metadata.host;
  record->destination = metadata.destination_ip ? unmapped(*metadata.destination_ip).to_string() : "";
  record->port = metadata.destination_port;
  record->network = metadata.network;
  record->process = metadata.process;
  record->kind = std::move(kind);
  record->chains = route->chain;
  record->rule = decision.rule;
  record->rule_payload = decision.payload;
  record->source = endpoint_text(metadata.source_ip, metadata.source_port);
  outcome.record = traffic_.open(std::move(record));
  outcome.stream = std::move(*dialed);
  co_return outcome;
}

// Picks an outbound for UDP without dialing and opens a traffic record for it. An ended session, a
// missing route or an outbound without UDP gives a result with nothing set.
asio::awaitable<UdpRoute> Session::route_udp(Metadata metadata) {
  UdpRoute result;
  if (!*alive_ || !policies_) {
    co_return result;
  }
  auto decision = co_await decide(metadata);
  auto route = route_locked(decision.target, metadata);
  if (!route || !route->outbound->supports_udp()) {
    co_return result;
  }
  auto record = std::make_shared<ConnectionRecord>();
  record->host = metadata.host;
  record->destination = metadata.destination_ip ? unmapped(*metadata.destination_ip).to_string() : "";
  record->port = metadata.destination_port;
  record->network = "udp";
  record->kind = "Socks5";
  record->chains = route->chain;
  record->rule = decision.rule;
  record->rule_payload = decision.payload;
  record->source = endpoint_text(metadata.source_ip, metadata.source_port);
  result.outbound = route->outbound;
  result.record = traffic_.open(std::move(record));
  co_return result;
}

// Measures the delay of a node or group by name and stores the result for nodes. Used by the
// "latency" request and by health_loop().
asio::awaitable<std::expected<unsigned, std::string>> Session::latency(const std::string& name) {
  bool known = false;
  bool group = false;
  {
    std::lock_guard lock(state_mutex_);
    // Testing policies_ first also refuses a request that comes before start() has set it.
    known = policies_ && !name.empty() && policies_->contains(name);
    group = known && policies_->is_group(name);
  }
  if (!known) {
    co_return std::unexpected(std::string("未知节点"));
  }
  auto url = latency_url();
  Metadata metadata;
  metadata.host = url.host;
  metadata.destination_port = url.port;
  auto route = route_locked(name, metadata);
  if (!route) {
    co_return std::unexpected(std::string("未知节点"));
  }
  auto outbound = route->outbound;  // kept alive across the test
  auto context = dial_context(executor_);
  auto delay = co_await measure_delay(*outbound, url, context, settings_.delay_timeout);
  // A group's figure belongs to the member it routed to, so it is not stored under the group's
  // name. A failed test is stored as an empty value, replacing silence with a known failure.
  if (*alive_ && !group) {
    std::lock_guard lock(state_mutex_);
    policies_->record_delay(name, delay ? std::optional<unsigned>(*delay) : std::nullopt);
  }
  if (!delay) {
    // A node of a kind this build does not speak fails at once; its own text
    // says which kind, where the generic message would leave the user guessing.
    if (auto refusal = outbound->unspoken()) {
      co_return std::unexpected(*refusal);
    }
    co_return std::unexpected(std::string("节点测速超时或失败"));
  }
  co_return *delay;
}

// Works on its own copy of the flag and tests it after each wait, before traffic_ is touched,
// because the session may have gone in the meantime.
asio::awaitable<void> Session::tick_loop() {
  auto alive = alive_;
  asio::steady_timer timer(executor_);
  while (*alive) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(use_tuple);
    if (!*alive) {
      co_return;
    }
    traffic_.tick();
  }
  co_return;
}

// Sends the test through decide() like a real connection, so the result reflects the current mode
// and rules. The first test comes after one second, later ones a fixed pause after the previous
// test ends.
asio::awaitable<void> Session::connectivity_loop() {
  auto alive = alive_;
  asio::steady_timer timer(executor_);
  timer.expires_after(std::chrono::seconds(1));
  co_await timer.async_wait(use_tuple);
  while (*alive) {
    auto url = latency_url();
    Metadata metadata;
    metadata.host = url.host;
    // A literal address goes into destination_ip and the host is cleared, so address rules can
    // match without a DNS query.
    if (auto ip = parse_ip(url.host)) {
      metadata.destination_ip = *ip;
      metadata.host.clear();
    }
    metadata.destination_port = url.port;
    auto decision = co_await decide(metadata);
    if (!*alive) {
      co_return;
    }
    auto route = route_locked(decision.target, metadata);
    bool reachable = false;
    if (route) {
      auto outbound = route->outbound;
      auto context = dial_context(executor_);
      auto delay = co_await measure_delay(*outbound, url, context, kConnectivityLimit);
      reachable = delay.has_value();
    }
    // The test can take seconds, so the flag is read again before connectivity_ is written.
    if (!*alive) {
      co_return;
    }
    connectivity_ = reachable ? "reachable" : "unreachable";
    timer.expires_after(kConnectivityPeriod);
    co_await timer.async_wait(use_tuple);
  }
  co_return;
}

// Tests the nodes of all checked groups in rounds, so their stored delays stay current.
asio::awaitable<void> Session::health_loop() {
  auto alive = alive_;
  asio::steady_timer timer(executor_);
  unsigned period = 3600;
  for (const auto* group : policies_->checked_groups()) {
    // The shortest interval serves all groups, within 10 to 3600 seconds. Intervals of 0 and 60
    // give 300 and 60, so the period is 60; an interval of 5 is raised to 10.
    period = std::min(period, std::max(10u, group->interval_seconds == 0 ? 300u : group->interval_seconds));
  }
  while (*alive) {
    std::vector<std::string> nodes;
    for (const auto* group : policies_->checked_groups()) {
      for (auto& node : policies_->leaf_nodes(group->name)) {
        // A node that belongs to several groups is tested once per round.
        if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) {
          nodes.push_back(node);
        }
      }
    }
    for (const auto& node : nodes) {
      if (!*alive) {
        co_return;
      }
      // Tests run one after another, and the pause starts after the last one. The return value is
      // dropped because latency() has already recorded it.
      co_await latency(node);
    }
    timer.expires_after(std::chrono::seconds(period));
    co_await timer.async_wait(use_tuple);
  }
  co_return;
}

}  // namespace orvalo::helper
