/*
 * Feeds fuzz bytes to the helper's parsers directly and to its mixed inbound over loopback
 * sockets. The parser entries run wholly on the caller's thread. The listener entries let the
 * first input byte pick one of two listeners, send the rest as a client's bytes and wait for the
 * close. Both listeners are made on first use, share one detached io thread and hand their
 * connections to one refusing dispatcher. A property that fails aborts the process, so a fuzzer
 * records it like a crash.
 */
#include "fuzz/entries/helper_entries.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "config/runtime_config.h"
#include "inbound/dispatcher.h"
#include "inbound/mixed_inbound.h"
#include "outbound/outbound.h"
#include "outbound/resolver.h"
#include "session/settings.h"

namespace orvalo::fuzz {
namespace {

using helper::DispatchOutcome;
using helper::Metadata;
using helper::UdpRoute;

[[noreturn]] void broken(const char* property) {
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

// Refuses every connection and datagram; nothing is dialled.
class RefusingDispatcher final : public helper::Dispatcher {
 public:
  asio::awaitable<DispatchOutcome> dispatch(Metadata metadata, std::string kind) override {
    // Runs on the io thread. The inbound's own parsing has to turn away a request with neither a
    // host nor an address, so one that gets this far ends the process.
    if (metadata.host.empty() && !metadata.destination_ip) broken("a dispatched connection names a destination");
    (void)kind;
    DispatchOutcome outcome;
    outcome.error = "refused by the fuzz dispatcher";
    co_return outcome;
  }
  asio::awaitable<UdpRoute> route_udp(Metadata metadata) override {
    (void)metadata;
    co_return UdpRoute{};
  }
  helper::Traffic& traffic() override { return traffic_; }
  helper::Resolver& resolver() override { return resolver_; }

 private:
  helper::Traffic traffic_;
  helper::Resolver resolver_;
};

// Two listeners (without and with credentials) on one io_context thread.
// Deliberately never destroyed: the fuzz process ends without tearing down.
struct Listeners {
  asio::io_context io;
  // Keeps io.run() from returning while no handler is pending; without it the thread could end and
  // later clients would get no answer.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  RefusingDispatcher dispatcher;
  std::unique_ptr<helper::MixedInbound> open;
  std::unique_ptr<helper::MixedInbound> guarded;
  std::uint16_t open_port = 0;
  std::uint16_t guarded_port = 0;
  std::thread thread;

  Listeners() {
    const auto loopback = asio::ip::make_address("127.0.0.1");
    open = std::make_unique<helper::MixedInbound>(io.get_executor(), std::vector<asio::any_io_executor>{io.get_executor()},
                                                  dispatcher, std::nullopt);
    guarded = std::make_unique<helper::MixedInbound>(io.get_executor(), std::vector<asio::any_io_executor>{io.get_executor()},
                                                     dispatcher, helper::InboundCredentials{"fuzz", "secret"});
    // Both listeners are bound before the thread starts, so no handler runs on a half-built object
    // and the ports are fixed before a caller can read them.
    auto a = open->listen(loopback);
    auto b = guarded->listen(loopback);
    if (!a || !b) broken("the listeners bind on loopback");
    open_port = *a;
    guarded_port = *b;
    thread = std::thread([this] { io.run(); });
    // The detached thread goes on using `this`, which holds only because listeners() never deletes
    // the object.
    thread.detach();
  }
};

Listeners& listeners() {
  // Built once, on the first call. A static object instead of a leaked pointer would be destroyed
  // at exit while the io thread still runs on it.
  static Listeners* made = new Listeners();
  return *made;
}

// Sends `bytes` as one client, then reads until the listener closes.
void one_client(std::uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) broken("a client socket can be made");
  // The limit applies to each send or recv call on its own, so a client that keeps receiving bytes
  // may take longer in total.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    broken("the listener accepts a client");
  }
  // The listener may answer and close before it has read everything; a
  // failed send is then the expected end, not a fault.
  for (std::size_t done = 0; done < bytes.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would kill
    // the process and look like a crash.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  for (;;) {
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n > 0) continue;
    // EAGAIN is how the receive time limit shows itself. An orderly close (0) or a reset both
    // count as the listener having closed.
    if (n < 0 && errno == EAGAIN) broken("the listener closes a client whose input has ended");
    break;
  }
  ::close(fd);
}

// The listeners read a bounded head; more input only costs time.
constexpr std::size_t kMaxClientBytes = 64 * 1024;

}  // namespace

int helper_request_one(const std::uint8_t* data, std::size_t size) {
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value and
  // is simply an uninteresting input.
  auto request = nlohmann::json::parse(data, data + size, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return 0;
  if (request.contains("settings")) (void)helper::parse_settings(request["settings"]);
  if (auto config = request.find("config"); config != request.end() && config->is_string()) {
    (void)helper::load_config(config->get_ref<const std::string&>(), helper::OutboundRegistry::standard());
  }
  return 0;
}

int helper_config_one(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = helper::load_config(text, helper::OutboundRegistry::standard());
  if (!config) return 0;
  for (const auto& provider : config->rule_providers) {
    // A provider with an empty path is accepted as it is; only a path that was given has to pass
    // the check.
    if (!provider.path.empty() && !helper::safe_provider_path(provider.path)) {
      broken("an accepted configuration names only safe provider paths");
    }
  }
  return 0;
}

int http_request_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& all = listeners();
  // An odd first byte picks the listener with credentials: '1' (0x31) goes there, '0' (0x30) to
  // the open one. An input of one byte still connects, and sends nothing.
  const std::uint16_t port = (data[0] & 1) ? all.guarded_port : all.open_port;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), std::min(size - 1, kMaxClientBytes));
  if (!bytes.empty() && bytes[0] == 5) return 0;  // that is a SOCKS5 client
  one_client(port, bytes);
  return 0;
}

int socks5_request_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& all = listeners();
  const std::uint16_t port = (data[0] & 1) ? all.guarded_port : all.open_port;
  // The input bytes 00 01 00 pick the open listener and reach it as 05 01 00, a greeting that
  // offers one method, no authentication.
  std::string bytes(1, '\x05');
  bytes.append(reinterpret_cast<const char*>(data + 1), std::min(size - 1, kMaxClientBytes));
  one_client(port, bytes);
  return 0;
}

}  // namespace orvalo::fuzz
