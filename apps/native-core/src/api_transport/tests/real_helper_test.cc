// Panel requests through our real helper in `--api` mode and a real
// upstream peer (microsocks for SOCKS5, ss-server for Shadowsocks), all on
// loopback. The node the policy names is a counting relay in front of the
// peer, so the test sees every connection that went the proxied way; the
// panel (on 0.0.0.0, which is not a loopback origin) would see a direct
// request arrive without the relay counting it.
//
// Skipped when the helper has not been built, a peer is not installed, or
// the helper does not know the peer's protocol yet.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "api_transport/tests/test_support.h"
#include "api_transport/transport.h"
#include "base/random_id.h"
#include "helper_process/child.h"
#include "helper_process/validate.h"
#include "node_link/node_link.h"
#include "testing/loopback_port.h"
#include "testing/loopback_server.h"

namespace orvalo::api_transport {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Response;

const std::filesystem::path kHelper = std::filesystem::path(ORVALO_BIN_DIR) / "resources" /
                                      "orvalo-core-helper";
const std::string kToken(64, 'd');

// Tries to connect up to 250 times, 20 ms apart, so it gives up after about 5 s. Each try takes a
// new socket, since one whose connect() failed cannot be relied on for another. A successful probe
// reaches the peer itself as a short, empty connection.
bool wait_for_port(std::uint16_t port) {
  for (int i = 0; i < 250; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Forwards every connection on its own port to `target` on 127.0.0.1 and
// counts them.
class CountingRelay {
 public:
  explicit CountingRelay(std::uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port; getsockname() then reads back which one it was.
    sockaddr_in addr = loopback(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listener_, 16);
    // Started last, because the thread uses listener_ as soon as it runs.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~CountingRelay() {
    // The order is fixed. The acceptor is joined first, since it may still be adding to pipes_;
    // after that the list can be walked without a lock. The listener is closed once no thread
    // polls it any more.
    stop_.store(true);
    acceptor_.join();
    for (auto& pipe : pipes_) pipe.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }
  void accept_loop() {
    while (!stop_.load()) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms limit lets the loop see stop_ even when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      // Counted before the peer is contacted, so a connection the relay fails to pass on still
      // shows up in connections().
      ++connections_;
      pipes_.emplace_back([this, client] { pipe(client); });
    }
  }
  // Copies bytes both ways on one thread until either side ends, and then closes both sockets. It
  // passes on no half-close: the end of one direction ends the other too.
  void pipe(int client) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(target_);
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      char buf[16384];
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      // Bounded: the relay's connections end with the test's requests, or
      // after 100 ms of silence once the relay is stopping.
      for (int idle = 0; idle < 300;) {
        // Each silent round lasts 100 ms, so 300 in a row end the connection after about 30 s. Any
        // traffic sets the count back to zero.
        const int ready = ::poll(fds, 2, 100);
        if (ready == 0) {
          if (stop_.load()) break;
          ++idle;
          continue;
        }
        idle = 0;
        // A negative result from poll() leaves open false and ends the loop.
        bool open = ready > 0;
        for (int i = 0; open && i < 2; ++i) {
          // Hang-ups and errors set revents as well as data does. The recv() below then returns 0
          // or -1, which ends the connection.
          if (fds[i].revents == 0) continue;
          const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
          // What arrives on one socket goes to the other: index 0 sends to 1, and 1 to 0.
          // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would
          // end the whole test program.
          open = n > 0 && ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
        }
        if (!open) break;
      }
    }
    ::close(upstream);
    ::close(client);
  }

  std::uint16_t target_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  // Atomic because the acceptor thread raises it while the test thread reads it.
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  // Touched only by the acceptor until the destructor has joined it.
  std::vector<std::thread> pipes_;
};

struct Peer {
  const char* name;
  const char* program;
  // The peer's arguments for its listening port.
  std::function<std::vector<std::string>(std::uint16_t)> arguments;
  // The policy's node text for the port the helper should connect to.
  std::function<std::string(std::uint16_t)> node;
};

const Peer kPeers[] = {
    {"socks5", "/usr/bin/microsocks",
     [](std::uint16_t port) {
       return std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(port)};
     },
     [](std::uint16_t port) { return "socks5://127.0.0.1:" + std::to_string(port); }},
    {"shadowsocks", "/usr/bin/ss-server",
     [](std::uint16_t port) {
       return std::vector<std::string>{"-s", "127.0.0.1", "-p", std::to_string(port), "-k",
                                       "peer-secret", "-m", "aes-256-gcm"};
     },
     [](std::uint16_t port) {
       // ss://BASE64(method:password)@host:port
       return "ss://YWVzLTI1Ni1nY206cGVlci1zZWNyZXQ@127.0.0.1:" + std::to_string(port);
     }},
};

// gtest finds this by argument-dependent lookup and shows the peer's name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const Peer& peer, std::ostream* out) { *out << peer.name; }

// Builds the chain from its far end: the panel, the peer, the relay in front of the peer, and last
// the node text that names the relay. A skip in SetUp() keeps the test body from running, but
// TearDown() still runs, so it must cope with members that were not set.
class RealHelper : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kHelper)) GTEST_SKIP() << "the helper is not built";
    if (!std::filesystem::exists(GetParam().program)) GTEST_SKIP() << "peer not installed";
    ::setenv("ORVALO_EXTRA_CA_FILE", ca_.certificate_file().c_str(), 1);
    server_ = LoopbackServer::https(ca_, false, {"localhost"}, {"127.0.0.1", "0.0.0.0"});
    const std::uint16_t port = testing::free_loopback_port();
    auto peer = helper_process::Child::spawn(GetParam().program, GetParam().arguments(port));
    ASSERT_TRUE(peer) << peer.error();
    peer_ = std::make_unique<helper_process::Child>(std::move(*peer));
    // The peer needs time to open its port. Probing it before the relay exists keeps the probe out
    // of the relay's count.
    ASSERT_TRUE(wait_for_port(port)) << GetParam().name << " did not listen";
    relay_ = std::make_unique<CountingRelay>(port);
    node_ = GetParam().node(relay_->port());
    auto configuration = node_link::configuration(node_);
    ASSERT_TRUE(configuration) << configuration.error();
    // Asks the helper itself, for up to 30 s, whether it takes this node. A refusal skips the test
    // instead of failing it.
    if (!helper_process::validate(kHelper, *configuration, 30s)) {
      GTEST_SKIP() << "the helper does not take " << GetParam().name << " nodes yet";
    }
  }
  void TearDown() override {
    // The relay joins its threads here, and they may still be connected to the peer, so it goes
    // before the peer is killed.
    relay_.reset();
    // Null when SetUp() skipped or failed before the peer was running.
    if (peer_) {
      peer_->kill();
      peer_->wait_for(5s);
    }
    ::unsetenv("ORVALO_EXTRA_CA_FILE");
  }

  std::string panel() const { return "https://0.0.0.0:" + std::to_string(server_->port()); }

  // The transport is passed in because the test body owns it. A Status from the prepare step is
  // final; otherwise the fetch runs in execute() and takes effect in apply_configure().
  std::expected<Status, std::string> configure(ApiTransport& transport) {
    transport.force_refresh();
    auto step = transport.prepare_configure(panel(), kToken);
    if (!step) return std::unexpected(step.error());
    if (auto* status = std::get_if<Status>(&*step)) return *status;
    const auto& prepared = std::get<PreparedConfigure>(*step);
    prepared.execute();
    return transport.apply_configure(prepared);
  }

  testing::TestCa ca_ = testing::TestCa::create();
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<helper_process::Child> peer_;
  std::unique_ptr<CountingRelay> relay_;
  std::string node_;
  test::TempDir dir_;
};

TEST_P(RealHelper, PanelRequestsTravelThroughTheNode) {
  server_->route(kPolicyPath, Response::text(R"({"enabled":true,"node_input":")" + node_ +
                                             R"(","revision":1})"));
  server_->route("/user/info", Response::text("through the node"));
  server_->route("/health", Response::text(R"({"status":"ok"})"));
  // A local of the test body, so it is destroyed before TearDown() takes away the relay and the
  // peer.
  ApiTransport transport(kHelper, dir_.path() / "api-transport");
  ASSERT_TRUE(transport.set_enabled(true));
  auto status = configure(transport);
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(status->configured && status->available);
  EXPECT_EQ(relay_->connections(), 0) << "the first policy fetch goes directly";

  auto request = transport.prepare_request("/user/info");
  ASSERT_TRUE(request) << request.error();
  // Sends a method, a header and a body, so that the path and the payload can be compared at the
  // panel after the trip through the node.
  auto answer = request->send("POST", {{"X-Custom", "1"}}, std::string("payload"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "through the node");
  const auto seen = server_->requests().back();
  EXPECT_EQ(seen.path, "/user/info");
  EXPECT_EQ(seen.body, "payload");
  EXPECT_EQ(relay_->connections(), 1) << "the request did not go through the node";
  EXPECT_TRUE(transport.status().active);

  // The health test shares the running worker.
  auto test = transport.prepare_test();
  ASSERT_TRUE(test) << test.error();
  auto latency = (*test)->execute();
  EXPECT_TRUE(latency) << latency.error();
  EXPECT_EQ(server_->requests().back().path, "/health");
  // One worker, but a connection of its own for the health request: the count goes from 1 to 2.
  EXPECT_EQ(relay_->connections(), 2);

  test->reset();
  transport.shutdown();
  EXPECT_FALSE(transport.status().active);
}

// The peer's name becomes the last part of the test's name, as in
// Peers/RealHelper.PanelRequestsTravelThroughTheNode/socks5. gtest wants these names unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, RealHelper, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvalo::api_transport
