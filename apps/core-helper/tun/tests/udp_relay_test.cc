// The UDP relay on its own, on loopback: captured datagrams reach a UDP echo
// server through a flow the rules allow and its answers come back as IPv4
// packets from the address the client sent to; a refused flow carries
// nothing; "close-connection" ends a flow; a full table makes room by ending
// the quietest flow. The "device" is one end of a datagram socket pair.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "outbound/resolver.h"
#include "tun/udp_relay.h"

namespace orvalo::helper::tun {
namespace {

using namespace std::chrono_literals;

class UdpOutbound final : public Outbound {
 public:
  const std::string& name() const override { return name_; }
  std::string_view kind() const override { return "Direct"; }
  asio::awaitable<DialResult> dial(const Destination&, const DialContext&) override {
    co_return std::unexpected(std::string("not for TCP"));
  }
  bool supports_udp() const override { return true; }

 private:
  std::string name_ = "DIRECT";
};

// Carries UDP to every destination port but `refused_port`.
class UdpDispatcher final : public Dispatcher {
 public:
  explicit UdpDispatcher(std::uint16_t refused_port) : refused_port_(refused_port) {}
  asio::awaitable<DispatchOutcome> dispatch(Metadata, std::string) override { co_return DispatchOutcome{}; }
  asio::awaitable<UdpRoute> route_udp(Metadata metadata) override {
    routed_.fetch_add(1);
    UdpRoute route;
    if (metadata.destination_port == refused_port_) co_return route;
    auto record = std::make_shared<ConnectionRecord>();
    record->network = "udp";
    route.record = traffic_.open(record);
    route.outbound = outbound_;
    co_return route;
  }
  Traffic& traffic() override { return traffic_; }
  Resolver& resolver() override { return resolver_; }
  int routed() const { return routed_.load(); }

 private:
  std::uint16_t refused_port_;
  std::shared_ptr<UdpOutbound> outbound_ = std::make_shared<UdpOutbound>();
  Traffic traffic_;
  Resolver resolver_;
  std::atomic<int> routed_{0};
};

// A loopback UDP server that sends back "echo:" and what it got.
class EchoServer {
 public:
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    timeval limit{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    thread_ = std::thread([this] {
      while (!stop_) {
        char buffer[2048];
        sockaddr_in peer{};
        socklen_t peer_size = sizeof peer;
        const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peer_size);
        if (got < 0) continue;
        received_.fetch_add(1);
        const std::string reply = "echo:" + std::string(buffer, static_cast<std::size_t>(got));
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peer_size);
      }
    });
  }
  ~EchoServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int received() const { return received_.load(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

class UdpRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, device_), 0);
    timeval limit{3, 0};
    ::setsockopt(device_[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    writer_ = std::make_shared<DeviceWriter>(device_[0], nullptr);
    pool_ = std::make_shared<FakeIpPool>(*FakeIpPool::from_range("198.19.0.1/16"));
    relay_ = std::make_unique<UdpRelay>(io_.get_executor(), dispatcher_, pool_, writer_, nullptr);
    io_thread_ = std::thread([this] {
      auto guard = asio::make_work_guard(io_);
      io_.run();
    });
  }
  void TearDown() override {
    relay_.reset();
    writer_->shut();
    io_.stop();
    io_thread_.join();
    ::close(device_[0]);
    ::close(device_[1]);
  }

  // The next packet the relay wrote into the device, if one came in time.
  std::optional<std::vector<std::uint8_t>> from_device() {
    std::vector<std::uint8_t> packet(65536);
    const ssize_t got = ::recv(device_[1], packet.data(), packet.size(), 0);
    if (got <= 0) return std::nullopt;
    packet.resize(static_cast<std::size_t>(got));
    return packet;
  }

  void send(const FlowKey& key, const std::string& payload) {
    relay_->input(key, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  }

  EchoServer echo_;
  UdpDispatcher dispatcher_{9};
  asio::io_context io_{1};
  int device_[2] = {-1, -1};
  std::shared_ptr<DeviceWriter> writer_;
  std::shared_ptr<FakeIpPool> pool_;
  std::unique_ptr<UdpRelay> relay_;
  std::thread io_thread_;
};

constexpr std::uint32_t kLoopback = 0x7f000001;
constexpr Endpoint kClient{0x0a000002, 40000};

TEST_F(UdpRelayTest, AnswersComeBackFromTheAddressTheClientSentTo) {
  const FlowKey key{kClient, Endpoint{kLoopback, echo_.port()}};
  send(key, "one");
  send(key, "two");
  for (const char* expected : {"echo:one", "echo:two"}) {
    auto packet = from_device();
    ASSERT_TRUE(packet) << expected;
    auto view = parse_ipv4(*packet);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->protocol, kProtoUdp);
    EXPECT_EQ(view->source, key.destination);
    EXPECT_EQ(view->destination, key.client);
    auto payload = udp_payload(*packet, *view);
    EXPECT_EQ(std::string(payload.begin(), payload.end()), expected);
  }
  EXPECT_EQ(dispatcher_.routed(), 1) << "one flow, routed once";
  const auto listed = dispatcher_.traffic().connections();
  ASSERT_EQ(listed["items"].size(), 1u) << listed.dump();
  EXPECT_EQ(dispatcher_.traffic().upload_total(), 6u);
  EXPECT_EQ(dispatcher_.traffic().download_total(), 16u);

  // close-connection ends the flow; the next datagram opens a new one.
  EXPECT_EQ(dispatcher_.traffic().close("all"), 1u);
  for (int i = 0; i < 100 && dispatcher_.traffic().active() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(dispatcher_.traffic().active(), 0u);
  send(key, "three");
  auto packet = from_device();
  ASSERT_TRUE(packet);
  EXPECT_EQ(dispatcher_.routed(), 2);
}

TEST_F(UdpRelayTest, ARefusedFlowCarriesNothing) {
  const FlowKey refused{kClient, Endpoint{kLoopback, 9}};
  send(refused, "dropped");
  send(refused, "dropped too");
  // A carried flow afterwards shows the relay is alive and the refused one
  // was routed once and never reached anything.
  const FlowKey carried{Endpoint{kClient.address, 40001}, Endpoint{kLoopback, echo_.port()}};
  send(carried, "alive");
  auto packet = from_device();
  ASSERT_TRUE(packet);
  auto payload = udp_payload(*packet, *parse_ipv4(*packet));
  EXPECT_EQ(std::string(payload.begin(), payload.end()), "echo:alive");
  EXPECT_EQ(dispatcher_.routed(), 2);
  EXPECT_EQ(echo_.received(), 1);
  EXPECT_EQ(dispatcher_.traffic().active(), 1u);
}

TEST_F(UdpRelayTest, AFullTableEndsTheQuietestFlow) {
  // Every slot taken by refused flows (the cheapest kind), then a real one.
  for (std::uint16_t port = 1; port <= UdpRelay::kMaxFlows; ++port) {
    send(FlowKey{Endpoint{kClient.address, port}, Endpoint{kLoopback, 9}}, "x");
  }
  const FlowKey carried{Endpoint{kClient.address, 60000}, Endpoint{kLoopback, echo_.port()}};
  send(carried, "room");
  auto packet = from_device();
  ASSERT_TRUE(packet) << "a new flow still gets through";
  auto payload = udp_payload(*packet, *parse_ipv4(*packet));
  EXPECT_EQ(std::string(payload.begin(), payload.end()), "echo:room");
  // The first refused flow made room: its next datagram is routed afresh.
  const int before = dispatcher_.routed();
  send(FlowKey{Endpoint{kClient.address, 1}, Endpoint{kLoopback, 9}}, "again");
  send(carried, "sync");
  ASSERT_TRUE(from_device());
  EXPECT_EQ(dispatcher_.routed(), before + 1);
}

}  // namespace
}  // namespace orvalo::helper::tun
