// A panel that answers garbage or nothing at all, and a clock set back.
//
// The panel here is a raw loopback TCP peer, so it can break the protocol
// itself: bytes that are not HTTP (or not TLS, on an https address), a
// status line followed by broken or endless headers, or silence. Every
// request must end with its code within its time limit, a known policy must
// survive an answer that proves nothing, and no descriptor may stay open.
//
// The clock: the system clock set back (or forward) must not let a policy
// live past its day, revive a policy file "from the future", or change the
// refresh back-off, which run on the monotonic clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "api_transport/cache.h"
#include "api_transport/codes.h"
#include "api_transport/refresh.h"
#include "api_transport/transport.h"
#include "base/random_id.h"
#include "fault_e2e/tests/leak_check.h"
#include "testing/loopback_server.h"
#include "testing/test_ca.h"

namespace orvalo::fault {
namespace {

using api_transport::ApiTransport;
using api_transport::Policy;
using api_transport::Status;
using testing::LoopbackServer;
using testing::Response;
using testing::TestCa;

const std::string kToken(64, 'e');

enum class Misbehaviour {
  not_http,        // a line of text that is no protocol at all, then close
  binary,          // random-looking bytes, then close
  bad_headers,     // a status line and a header line without a colon
  endless_headers, // a status line and header lines that never end
  silent,          // accepts and says nothing
};

// A loopback TCP peer that answers every connection with `misbehaviour`.
class GarbagePanel {
 public:
  explicit GarbagePanel(Misbehaviour misbehaviour) : misbehaviour_(misbehaviour) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 16);
    acceptor_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, client] { answer(client); });
      }
    });
  }
  ~GarbagePanel() {
    stop_.store(true);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_) worker.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  bool send_text(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  void answer(int client) {
    char request[4096];
    pollfd readable{client, POLLIN, 0};
    if (::poll(&readable, 1, 2000) > 0) (void)::recv(client, request, sizeof request, 0);
    switch (misbehaviour_) {
      case Misbehaviour::not_http:
        send_text(client, "SSH-2.0-NotAPanel\r\n");
        break;
      case Misbehaviour::binary: {
        std::string bytes;
        for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xff));
        send_text(client, bytes);
        break;
      }
      case Misbehaviour::bad_headers:
        send_text(client, "HTTP/1.1 200 OK\r\nthis is not a header\r\nContent-Length: banana\r\n\r\nbody");
        break;
      case Misbehaviour::endless_headers:
        send_text(client, "HTTP/1.1 200 OK\r\n");
        // Bounded: stops when the client hangs up, after 64 MiB, or when the
        // panel is destroyed.
        for (int i = 0; i < 1 << 20 && !stop_.load(); ++i) {
          if (!send_text(client, "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'z') + "\r\n")) break;
        }
        break;
      case Misbehaviour::silent:
        // Holds the connection until the client gives up or the test ends.
        while (!stop_.load()) {
          pollfd hangup{client, POLLIN, 0};
          if (::poll(&hangup, 1, 50) > 0 && ::recv(client, request, sizeof request, 0) <= 0) break;
        }
        break;
    }
    ::close(client);
  }

  Misbehaviour misbehaviour_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A clock the test sets freely, backwards included.
class SettableClock {
 public:
  api_transport::Clock clock() {
    return {[this] {
              std::lock_guard lock(mutex_);
              return steady_;
            },
            [this] {
              std::lock_guard lock(mutex_);
              return wall_;
            }};
  }
  void move_steady(std::chrono::seconds by) {
    std::lock_guard lock(mutex_);
    steady_ += by;
  }
  void move_wall(std::chrono::seconds by) {
    std::lock_guard lock(mutex_);
    wall_ += by;
  }
  std::chrono::system_clock::time_point wall() {
    std::lock_guard lock(mutex_);
    return wall_;
  }

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point steady_ = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point wall_ = std::chrono::system_clock::now();
};

// `configure` as the command runs it, without the lock.
std::expected<Status, std::string> configure(ApiTransport& transport, const std::string& origin) {
  auto step = transport.prepare_configure(origin, kToken);
  if (!step) return std::unexpected(step.error());
  if (auto* status = std::get_if<Status>(&*step)) return *status;
  const auto& prepared = std::get<api_transport::PreparedConfigure>(*step);
  prepared.execute();
  return transport.apply_configure(prepared);
}

std::expected<api_transport::HttpResponse, std::string> fetch(ApiTransport& transport, const std::string& origin,
                                                               const std::string& path) {
  auto step = transport.prepare_for_fetch(origin, kToken);
  if (!step) return std::unexpected(step.error());
  auto request = transport.prepare_request(path);
  if (!request) return std::unexpected(request.error());
  return request->send("GET", {}, std::nullopt);
}

const Policy kKnownPolicy{.enabled = false, .node_input = std::nullopt, .revision = 7};

class PanelFault : public ::testing::TestWithParam<Misbehaviour> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("panel-fault-" + base::uuid_v4_simple());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path dir() const { return root_ / "api-transport"; }
  std::string read_policy_file() const {
    std::ifstream in(dir() / api_transport::cache::kFileName);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root_;
};

TEST_P(PanelFault, RequestsEndWithTheirCodesAndAKnownPolicySurvives) {
  GarbagePanel panel(GetParam());
  // Over TLS the garbage breaks the handshake; on an http address it breaks
  // the HTTP exchange itself.
  const std::string tls_origin = "https://127.0.0.1:" + std::to_string(panel.port());
  const std::string http_origin = "http://127.0.0.1:" + std::to_string(panel.port());
  const auto tls_url = url::Url::parse(tls_origin);
  ASSERT_TRUE(tls_url);
  ASSERT_TRUE(api_transport::cache::save(dir(), *tls_url, kToken, kKnownPolicy, std::chrono::system_clock::now()));
  const std::string cached_file = read_policy_file();
  const Resources before = Resources::now();
  {
    ApiTransport transport("/nonexistent/helper", dir());
    // The policy fetch gets no usable answer: the known policy is kept and
    // reported as cached.
    auto status = configure(transport, tls_origin);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->revision, 7u);
    EXPECT_TRUE(status->cached);

    // A silent panel costs the whole 20 s request limit; once is enough.
    if (GetParam() != Misbehaviour::silent) {
      EXPECT_EQ(fetch(transport, tls_origin, "/user/info"), std::unexpected(api_transport::code::kRequestFailed));
    }
    EXPECT_EQ(fetch(transport, http_origin, "/user/info"), std::unexpected(api_transport::code::kRequestFailed));
    // The loopback panel has no policy to keep: its fetch fails as such.
    transport.force_refresh();
    EXPECT_EQ(configure(transport, http_origin), std::unexpected(api_transport::code::kConfigUnavailable));
  }
  EXPECT_GE(panel.connections(), GetParam() == Misbehaviour::silent ? 2 : 3);
  // No answer proved the known policy wrong, so its file is as it was.
  EXPECT_EQ(read_policy_file(), cached_file);
  expect_nothing_leaked(before, "garbage panel");
}

INSTANTIATE_TEST_SUITE_P(Answers, PanelFault,
                         ::testing::Values(Misbehaviour::not_http, Misbehaviour::binary,
                                           Misbehaviour::bad_headers, Misbehaviour::endless_headers,
                                           Misbehaviour::silent),
                         [](const auto& info) {
                           switch (info.param) {
                             case Misbehaviour::not_http: return "NotHttp";
                             case Misbehaviour::binary: return "Binary";
                             case Misbehaviour::bad_headers: return "BadHeaders";
                             case Misbehaviour::endless_headers: return "EndlessHeaders";
                             case Misbehaviour::silent: return "Silent";
                           }
                           return "Unknown";
                         });

class ClockSetBack : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("clock-back-" + base::uuid_v4_simple());
    fs::create_directories(root_);
    ::setenv("ORVALO_EXTRA_CA_FILE", ca_.certificate_file().c_str(), 1);
    server_->route(api_transport::kPolicyPath,
                   Response::text(R"({"enabled":false,"node_input":null,"revision":3})"));
  }
  void TearDown() override {
    ::unsetenv("ORVALO_EXTRA_CA_FILE");
    fs::remove_all(root_);
  }
  std::unique_ptr<ApiTransport> make() {
    return std::make_unique<ApiTransport>("/nonexistent/helper", root_ / "api-transport",
                                          api_transport::TransportOptions{clock_.clock(), {}});
  }
  std::string panel() const { return server_->origin(); }
  std::size_t policy_fetches() const {
    std::size_t count = 0;
    for (const auto& request : server_->requests()) count += request.path == api_transport::kPolicyPath;
    return count;
  }
  std::string policy_file() const {
    std::ifstream in(root_ / "api-transport" / api_transport::cache::kFileName);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
  SettableClock clock_;
  TestCa ca_ = TestCa::create();
  std::unique_ptr<LoopbackServer> server_ = LoopbackServer::https(ca_);
};

TEST_F(ClockSetBack, APolicyFileFromTheFutureIsNotAdoptedAndIsReplacedOnlyByANewFetch) {
  {
    auto first = make();
    auto status = configure(*first, panel());
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(status->revision, 3u);
  }
  const std::string saved = policy_file();
  ASSERT_FALSE(saved.empty());

  // The system clock goes back an hour; the saved file now lies ahead.
  clock_.move_wall(-std::chrono::hours(1));
  auto restarted = make();
  ASSERT_TRUE(restarted->bind_deployment(panel(), kToken));
  EXPECT_EQ(restarted->status().revision, std::nullopt) << "a policy saved in the future was adopted";
  EXPECT_EQ(policy_file(), saved) << "the file goes only when a new policy replaces it";

  const std::size_t fetches = policy_fetches();
  auto refreshed = configure(*restarted, panel());
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_EQ(refreshed->revision, 3u);
  EXPECT_EQ(policy_fetches(), fetches + 1);
  // Saved with the clock as it is now, so it lives a full day from here.
  const auto loaded = api_transport::cache::load(root_ / "api-transport", *url::Url::parse(panel()), kToken,
                                                 clock_.wall());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->remaining, std::chrono::seconds(api_transport::cache::kLifetimeSeconds));
}

TEST_F(ClockSetBack, TheSystemClockMovesNeitherThePolicysDayNorTheBackOff) {
  auto transport = make();
  ASSERT_TRUE(configure(*transport, panel()));
  // Years back, then years ahead: the policy stays for its monotonic day.
  clock_.move_wall(-std::chrono::hours(24 * 365 * 5));
  clock_.move_steady(std::chrono::hours(23));
  EXPECT_EQ(transport->status().revision, 3u);
  clock_.move_wall(std::chrono::hours(24 * 365 * 10));
  EXPECT_EQ(transport->status().revision, 3u);
  clock_.move_steady(std::chrono::hours(1));
  EXPECT_EQ(transport->status().revision, std::nullopt) << "the policy outlived its day";

  // A failing refresh backs off 5 s on the monotonic clock, whatever the
  // system clock does meanwhile.
  server_->route(api_transport::kPolicyPath, Response::text("unavailable", 503));
  EXPECT_EQ(configure(*transport, panel()), std::unexpected(api_transport::code::kConfigUnavailable));
  const std::size_t fetches = policy_fetches();
  clock_.move_wall(-std::chrono::hours(24 * 365));
  clock_.move_steady(std::chrono::seconds(4));
  EXPECT_EQ(configure(*transport, panel()), std::unexpected(api_transport::code::kConfigUnavailable));
  EXPECT_EQ(policy_fetches(), fetches) << "fetched again inside the back-off";
  clock_.move_steady(std::chrono::seconds(1));
  server_->route(api_transport::kPolicyPath,
                 Response::text(R"({"enabled":false,"node_input":null,"revision":4})"));
  auto recovered = configure(*transport, panel());
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(recovered->revision, 4u);
  EXPECT_EQ(policy_fetches(), fetches + 1);
}

}  // namespace
}  // namespace orvalo::fault
