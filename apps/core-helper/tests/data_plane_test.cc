// Real traffic through the real helper: curl and raw clients against the
// mixed listener, to loopback servers, via DIRECT and via Debian's microsocks
// and tinyproxy as upstream nodes.
#include "helper_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace orvalo::helper::testing {
namespace {

int tcp_connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return fd;
}

bool send_all(int fd, const std::string& data) {
  return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

std::string recv_until(int fd, const std::string& marker) {
  std::string data;
  char chunk[4096];
  while (data.find(marker) == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      break;
    }
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return data;
}

// Whether the peer closed `fd` within the receive limit.
bool closed_by_peer(int fd) {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

// A tunnel through the helper to `target_port`, holding an HTTP response open.
int open_held_tunnel(std::uint16_t proxy_port, std::uint16_t target_port) {
  int fd = tcp_connect(proxy_port);
  std::string authority = "127.0.0.1:" + std::to_string(target_port);
  send_all(fd, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
  auto answer = recv_until(fd, "\r\n\r\n");
  if (answer.find(" 200 ") == std::string::npos) {
    ::close(fd);
    return -1;
  }
  send_all(fd, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  recv_until(fd, "partial");
  return fd;
}

std::string body_of(const RunResult& result) {
  auto newline = result.out.rfind('\n');
  return newline == std::string::npos ? result.out : result.out.substr(0, newline);
}

std::string code_of(const RunResult& result) {
  auto newline = result.out.rfind('\n');
  return newline == std::string::npos ? std::string() : result.out.substr(newline + 1);
}

class DataPlaneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    microsocks_port_ = free_port();
    microsocks_ = new Child({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(microsocks_port_)});
    microsocks_auth_port_ = free_port();
    microsocks_auth_ = new Child({"microsocks", "-i", "127.0.0.1", "-p",
                                  std::to_string(microsocks_auth_port_), "-u", "u1", "-P", "p1"});
    tinyproxy_dir_ = new std::filesystem::path(make_temp_dir());
    tinyproxy_port_ = free_port();
    std::ofstream conf(*tinyproxy_dir_ / "tinyproxy.conf");
    conf << "Port " << tinyproxy_port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 64\n"
         << "Allow 127.0.0.1\nBasicAuth user pass\nLogLevel Critical\n";
    conf.close();
    tinyproxy_ = new Child({"tinyproxy", "-d", "-c", (*tinyproxy_dir_ / "tinyproxy.conf").string()});
    ASSERT_TRUE(wait_for_port(microsocks_port_, std::chrono::seconds(5)));
    ASSERT_TRUE(wait_for_port(microsocks_auth_port_, std::chrono::seconds(5)));
    ASSERT_TRUE(wait_for_port(tinyproxy_port_, std::chrono::seconds(5)));
  }
  static void TearDownTestSuite() {
    delete microsocks_;
    delete microsocks_auth_;
    delete tinyproxy_;
    std::filesystem::remove_all(*tinyproxy_dir_);
    delete tinyproxy_dir_;
  }

  std::string config() const {
    return "proxies:\n"
           "  - {name: socks-node, type: socks5, server: 127.0.0.1, port: " +
           std::to_string(microsocks_port_) +
           "}\n"
           "  - {name: socks-auth, type: socks5, server: 127.0.0.1, port: " +
           std::to_string(microsocks_auth_port_) +
           ", username: u1, password: p1}\n"
           "  - {name: socks-wrong, type: socks5, server: 127.0.0.1, port: " +
           std::to_string(microsocks_auth_port_) +
           ", username: u1, password: nope}\n"
           "  - {name: http-node, type: http, server: 127.0.0.1, port: " +
           std::to_string(tinyproxy_port_) +
           ", username: user, password: pass}\n"
           "  - {name: dead-node, type: socks5, server: 127.0.0.1, port: " +
           std::to_string(dead_port_) +
           "}\n"
           "proxy-groups:\n"
           "  - {name: Exit, type: select, proxies: [DIRECT, socks-node, socks-auth, socks-wrong, "
           "http-node, dead-node]}\n"
           "  - {name: Auto, type: url-test, proxies: [dead-node, socks-node], interval: 60}\n"
           "rules:\n"
           "  - DOMAIN,blocked.test,REJECT\n"
           "  - DST-PORT," +
           std::to_string(auto_server_.port()) +
           ",Auto\n"
           "  - IP-CIDR,127.0.0.0/8,Exit,no-resolve\n"
           "  - MATCH,DIRECT\n"
           "mixed-port: 0\nallow-lan: false\nmode: rule\n";
  }

  HelperSession start(HelperOptions options = {}) {
    if (options.group.empty()) {
      options.group = "Exit";
      options.node = "DIRECT";
    }
    options.env["ORVALO_LATENCY_URL"] = server_.url("/generate_204");
    auto session = start_helper(config(), options);
    EXPECT_NE(session.port, 0) << session.start_answer.dump();
    return session;
  }

  nlohmann::json request(HelperSession& session, const nlohmann::json& value) {
    auto answer = session.control.request(value);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(nlohmann::json());
  }

  std::string proxy_url(const HelperSession& session) const {
    return "http://127.0.0.1:" + std::to_string(session.port);
  }

  HttpServer server_;
  HttpServer auto_server_;
  std::uint16_t dead_port_ = free_port();

  static inline Child* microsocks_ = nullptr;
  static inline Child* microsocks_auth_ = nullptr;
  static inline Child* tinyproxy_ = nullptr;
  static inline std::filesystem::path* tinyproxy_dir_ = nullptr;
  static inline std::uint16_t microsocks_port_ = 0;
  static inline std::uint16_t microsocks_auth_port_ = 0;
  static inline std::uint16_t tinyproxy_port_ = 0;
};

TEST_F(DataPlaneTest, DirectTrafficOverHttpConnectAndSocks5) {
  auto session = start();
  auto plain = curl({"-x", proxy_url(session), server_.url("/plain")});
  EXPECT_EQ(code_of(plain), "200") << plain.err;
  EXPECT_EQ(body_of(plain), "hello /plain");
  auto tunnel = curl({"-p", "-x", proxy_url(session), server_.url("/tunnel")});
  EXPECT_EQ(body_of(tunnel), "hello /tunnel") << tunnel.err;
  auto socks = curl({"-x", "socks5h://127.0.0.1:" + std::to_string(session.port), server_.url("/socks")});
  EXPECT_EQ(body_of(socks), "hello /socks") << socks.err;
  auto socks_ip = curl({"-x", "socks5://127.0.0.1:" + std::to_string(session.port), server_.url("/ip")});
  EXPECT_EQ(body_of(socks_ip), "hello /ip") << socks_ip.err;

  auto status = request(session, {{"op", "status"}});
  EXPECT_GT(status["stats"]["upload_total"].get<std::uint64_t>(), 0u);
  EXPECT_GT(status["stats"]["download_total"].get<std::uint64_t>(), 0u);
  EXPECT_GE(status["stats"]["recent_requests"].get<std::uint64_t>(), 4u);
  EXPECT_EQ(status["stats"]["proxy_port"], session.port);
  // The last relay ends a moment after curl has its answer.
  for (int i = 0; i < 50 && status["stats"]["active_connections"] != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = request(session, {{"op", "status"}});
  }
  EXPECT_EQ(status["stats"]["active_connections"], 0);
}

TEST_F(DataPlaneTest, SelectSendsTrafficThroughMicrosocksAndTinyproxy) {
  auto session = start();
  for (const char* node : {"socks-node", "socks-auth", "http-node"}) {
    auto selected = request(session, {{"op", "select"}, {"group", "Exit"}, {"node", node}});
    ASSERT_FALSE(selected.contains("error")) << node << selected.dump();
    int fd = open_held_tunnel(session.port, server_.port());
    ASSERT_GE(fd, 0) << node;
    auto list = request(session, {{"op", "connections"}});
    ASSERT_EQ(list["total"], 1) << node;
    EXPECT_EQ(list["items"][0]["chains"], nlohmann::json::array({"Exit", node}));
    ::close(fd);
    auto fetched = curl({"-x", proxy_url(session), server_.url(std::string("/via-") + node)});
    EXPECT_EQ(body_of(fetched), std::string("hello /via-") + node) << fetched.err;
  }
  // A node that cannot be reached, or refuses our credentials, fails the request.
  for (const char* node : {"dead-node", "socks-wrong"}) {
    request(session, {{"op", "select"}, {"group", "Exit"}, {"node", node}});
    auto failed = curl({"-x", proxy_url(session), server_.url("/never")});
    EXPECT_EQ(code_of(failed), "502") << node;
  }
}

TEST_F(DataPlaneTest, RulesRejectRouteAndRecordWhatMatched) {
  auto session = start();
  auto blocked = curl({"-x", proxy_url(session), "http://blocked.test/"});
  EXPECT_EQ(code_of(blocked), "403");
  auto blocked_socks = curl({"-x", "socks5h://127.0.0.1:" + std::to_string(session.port), "http://blocked.test/"});
  EXPECT_NE(blocked_socks.exit_code, 0);

  int fd = open_held_tunnel(session.port, server_.port());
  ASSERT_GE(fd, 0);
  auto list = request(session, {{"op", "connections"}});
  ASSERT_EQ(list["total"], 1);
  EXPECT_EQ(list["truncated"], false);
  const auto& item = list["items"][0];
  EXPECT_EQ(item["rule"], "IP-CIDR");
  EXPECT_EQ(item["rule_payload"], "127.0.0.0/8");
  EXPECT_EQ(item["chains"], nlohmann::json::array({"Exit", "DIRECT"}));
  EXPECT_EQ(item["network"], "tcp");
  EXPECT_EQ(item["kind"], "HTTP Connect");
  EXPECT_EQ(item["destination"], "127.0.0.1");
  EXPECT_EQ(item["port"], server_.port());
  EXPECT_TRUE(item["source"].get<std::string>().starts_with("127.0.0.1:"));
  EXPECT_GT(item["download"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(item["start"].get<std::string>().size(), 24u);  // 2026-12-31T05:27:14.123Z

  auto closed = request(session, {{"op", "close-connection"}, {"id", item["id"]}});
  EXPECT_EQ(closed["closed"], 1);
  EXPECT_TRUE(closed_by_peer(fd)) << "closing by id ends the client's connection";
  ::close(fd);
  for (int i = 0; i < 50 && request(session, {{"op", "connections"}})["total"] != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(request(session, {{"op", "connections"}})["total"], 0);
}

TEST_F(DataPlaneTest, CloseAllEndsEveryConnection) {
  auto session = start();
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    fds.push_back(open_held_tunnel(session.port, server_.port()));
    ASSERT_GE(fds.back(), 0);
  }
  EXPECT_EQ(request(session, {{"op", "connections"}})["total"], 3);
  EXPECT_EQ(request(session, {{"op", "close-connection"}, {"id", "all"}})["closed"], 3);
  for (int fd : fds) {
    EXPECT_TRUE(closed_by_peer(fd));
    ::close(fd);
  }
}

TEST_F(DataPlaneTest, ModesOverrideTheRules) {
  auto session = start();
  request(session, {{"op", "select"}, {"group", "Exit"}, {"node", "socks-node"}});

  ASSERT_FALSE(request(session, {{"op", "mode"}, {"mode", "direct"}}).contains("error"));
  int direct_fd = open_held_tunnel(session.port, server_.port());
  ASSERT_GE(direct_fd, 0);
  auto direct = request(session, {{"op", "connections"}});
  EXPECT_EQ(direct["items"][0]["chains"], nlohmann::json::array({"DIRECT"}));
  EXPECT_EQ(direct["items"][0]["rule"], "Direct");
  ::close(direct_fd);
  EXPECT_EQ(code_of(curl({"-x", proxy_url(session), "http://blocked.test:" + std::to_string(server_.port()) + "/"})),
            "502")
      << "direct mode ignores the REJECT rule (and the name does not resolve)";

  request(session, {{"op", "close-connection"}, {"id", "all"}});
  ASSERT_FALSE(request(session, {{"op", "mode"}, {"mode", "global"}}).contains("error"));
  int global_fd = open_held_tunnel(session.port, auto_server_.port());
  ASSERT_GE(global_fd, 0);
  auto global = request(session, {{"op", "connections"}});
  ASSERT_EQ(global["total"], 1);
  EXPECT_EQ(global["items"][0]["chains"], nlohmann::json::array({"Exit", "socks-node"}));
  EXPECT_EQ(global["items"][0]["rule"], "Global");
  ::close(global_fd);
  EXPECT_EQ(request(session, {{"op", "status"}})["mode"], "global");
}

TEST_F(DataPlaneTest, LatencyThroughNodesAndHealthChecksSteerUrlTest) {
  auto session = start();
  int before = server_.requests();
  for (const char* node : {"socks-node", "http-node", "Exit"}) {
    auto answer = request(session, {{"op", "latency"}, {"node", node}});
    ASSERT_TRUE(answer.contains("delay")) << node << answer.dump();
    EXPECT_TRUE(answer["delay"].is_number_unsigned());
    EXPECT_GE(answer["delay"].get<unsigned>(), 1u);
  }
  EXPECT_GE(server_.requests() - before, 6) << "two requests per test: the second is timed";
  EXPECT_TRUE(request(session, {{"op", "latency"}, {"node", "dead-node"}}).contains("error"));

  // The url-test group prefers the node that answered its health check.
  nlohmann::json chains;
  for (int i = 0; i < 100; ++i) {
    int fd = open_held_tunnel(session.port, auto_server_.port());
    if (fd >= 0) {
      auto list = request(session, {{"op", "connections"}});
      chains = list["items"][0]["chains"];
      ::close(fd);
      request(session, {{"op", "close-connection"}, {"id", "all"}});
      if (chains == nlohmann::json::array({"Auto", "socks-node"})) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(chains, nlohmann::json::array({"Auto", "socks-node"}));
}

TEST_F(DataPlaneTest, ConnectivityCheckRunsThroughTheCurrentRoute) {
  auto session = start();
  std::string connectivity;
  for (int i = 0; i < 100; ++i) {
    connectivity = request(session, {{"op", "status"}})["connectivity"].get<std::string>();
    if (connectivity != "unchecked") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(connectivity, "reachable");
}

TEST_F(DataPlaneTest, ApiModeDemandsTheTokenAsProxyPassword) {
  HelperOptions options;
  options.mode = "--api";
  options.proxy_mode = "global";
  auto session = start(options);
  ASSERT_TRUE(session.start_answer["port"].is_number_unsigned());
  std::string port = std::to_string(session.port);
  EXPECT_EQ(code_of(curl({"-x", "http://127.0.0.1:" + port, server_.url("/x")})), "407");
  EXPECT_EQ(code_of(curl({"-x", "http://orvalo:wrong@127.0.0.1:" + port, server_.url("/x")})), "407");
  auto good = curl({"-x", "http://orvalo:" + session.token + "@127.0.0.1:" + port, server_.url("/api")});
  EXPECT_EQ(body_of(good), "hello /api") << good.err;
  auto tunnel = curl({"-p", "-x", "http://orvalo:" + session.token + "@127.0.0.1:" + port, server_.url("/t")});
  EXPECT_EQ(body_of(tunnel), "hello /t") << tunnel.err;
  auto socks = curl({"-x", "socks5h://orvalo:" + session.token + "@127.0.0.1:" + port, server_.url("/s")});
  EXPECT_EQ(body_of(socks), "hello /s") << socks.err;
  EXPECT_NE(curl({"-x", "socks5h://orvalo:bad@127.0.0.1:" + port, server_.url("/s")}).exit_code, 0);
  EXPECT_NE(curl({"-x", "socks5h://127.0.0.1:" + port, server_.url("/s")}).exit_code, 0);
}

TEST_F(DataPlaneTest, GarbageSilentAndHalfOpenClientsDoNotStallOthers) {
  auto session = start();
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(tcp_connect(session.port));  // silent
  }
  int garbage = tcp_connect(session.port);
  send_all(garbage, "\x01\x02 not a proxy request at all\r\n\r\n");
  EXPECT_NE(recv_until(garbage, "\r\n\r\n").find("400"), std::string::npos);
  int half = tcp_connect(session.port);
  send_all(half, "CONNECT 127.0.0.1:1 HT");  // never finished
  ::shutdown(half, SHUT_WR);
  int bad_socks = tcp_connect(session.port);
  send_all(bad_socks, std::string("\x05\x01\x00\x05\x09\x00\x07", 7));

  auto fetched = curl({"-x", proxy_url(session), server_.url("/still")});
  EXPECT_EQ(body_of(fetched), "hello /still");
  for (int fd : idle) ::close(fd);
  ::close(garbage);
  ::close(half);
  ::close(bad_socks);
  EXPECT_FALSE(session.process.wait_exit(std::chrono::milliseconds(10)).has_value());
}

TEST_F(DataPlaneTest, Socks5UdpAssociateRelaysDatagramsDirect) {
  auto session = start();
  // A UDP echo server on loopback.
  int echo = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in echo_address{};
  echo_address.sin_family = AF_INET;
  echo_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(echo, reinterpret_cast<sockaddr*>(&echo_address), sizeof(echo_address)), 0);
  socklen_t length = sizeof(echo_address);
  ::getsockname(echo, reinterpret_cast<sockaddr*>(&echo_address), &length);
  std::thread echo_thread([echo] {
    char buffer[2048];
    sockaddr_in from{};
    socklen_t from_length = sizeof(from);
    ssize_t n = ::recvfrom(echo, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n > 0) ::sendto(echo, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), from_length);
  });

  int control = tcp_connect(session.port);
  send_all(control, std::string("\x05\x01\x00", 3));
  char choice[2];
  ASSERT_EQ(::recv(control, choice, 2, MSG_WAITALL), 2);
  send_all(control, std::string("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  unsigned char reply[10];
  ASSERT_EQ(::recv(control, reply, 10, MSG_WAITALL), 10);
  ASSERT_EQ(reply[1], 0);
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  std::memcpy(&relay.sin_addr, reply + 4, 4);
  std::memcpy(&relay.sin_port, reply + 8, 2);

  int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval timeout{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::string datagram("\x00\x00\x00\x01", 4);
  datagram.append(reinterpret_cast<const char*>(&echo_address.sin_addr), 4);
  datagram.append(reinterpret_cast<const char*>(&echo_address.sin_port), 2);
  datagram += "ping over udp";
  ::sendto(client, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&relay), sizeof(relay));
  char answer[2048];
  ssize_t n = ::recv(client, answer, sizeof(answer), 0);
  ASSERT_GT(n, 10);
  EXPECT_EQ(std::string(answer + 10, static_cast<std::size_t>(n) - 10), "ping over udp");
  auto list = request(session, {{"op", "connections"}});
  ASSERT_EQ(list["total"], 1);
  EXPECT_EQ(list["items"][0]["network"], "udp");
  echo_thread.join();
  ::close(client);
  ::close(control);
  ::close(echo);
}

}  // namespace
}  // namespace orvalo::helper::testing

namespace orvalo::helper::testing {
namespace {

// The encrypted kinds come from the protocols library through the same
// outbound registry; one real Shadowsocks server shows the wiring.
TEST(ProtocolNodeTest, TrafficThroughAShadowsocksServer) {
  HttpServer server;
  auto port = free_port();
  Child ss({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", "bench-secret", "-m",
            "aes-256-gcm"});
  ASSERT_TRUE(wait_for_port(port, std::chrono::seconds(5)));
  auto config = "proxies:\n  - {name: ss-node, type: ss, server: 127.0.0.1, port: " + std::to_string(port) +
                ", cipher: aes-256-gcm, password: bench-secret}\n"
                "proxy-groups: [{name: Exit, type: select, proxies: [ss-node]}]\n"
                "rules: ['MATCH,Exit']\n";
  HelperOptions options;
  options.group = "Exit";
  options.node = "ss-node";
  options.env["ORVALO_LATENCY_URL"] = server.url("/generate_204");
  auto session = start_helper(config, options);
  ASSERT_NE(session.port, 0) << session.start_answer.dump();
  auto fetched = curl({"-x", "http://127.0.0.1:" + std::to_string(session.port), server.url("/ss")});
  EXPECT_EQ(body_of(fetched), "hello /ss") << fetched.err;
  auto latency = session.control.request({{"op", "latency"}, {"node", "ss-node"}});
  ASSERT_TRUE(latency.has_value());
  EXPECT_TRUE(latency->contains("delay")) << latency->dump();
}

}  // namespace
}  // namespace orvalo::helper::testing

namespace orvalo::helper::testing {
namespace {

const char* kDirectOnly = R"(
proxy-groups: [{name: Exit, type: select, proxies: [DIRECT]}]
rules: ['PROCESS-NAME,curl,REJECT', 'MATCH,Exit']
)";

int connect_to(const char* address, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &target.sin_addr);
  target.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ProcessRuleTest, RulesSeeTheClientProcess) {
  HttpServer server;
  HelperOptions options;
  options.group = "Exit";
  options.env["ORVALO_LATENCY_URL"] = server.url("/generate_204");
  auto session = start_helper(kDirectOnly, options);
  ASSERT_NE(session.port, 0);
  auto by_curl = curl({"-x", "http://127.0.0.1:" + std::to_string(session.port), server.url("/c")});
  EXPECT_EQ(code_of(by_curl), "403");
  int fd = open_held_tunnel(session.port, server.port());
  ASSERT_GE(fd, 0) << "this test program is not curl";
  auto list = session.control.request({{"op", "connections"}});
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ((*list)["total"], 1);
  std::ifstream comm("/proc/self/comm");
  std::string self;
  std::getline(comm, self);
  EXPECT_EQ((*list)["items"][0]["process"], self);
  ::close(fd);
}

TEST(AllowLanTest, ListensBeyondLoopbackOnlyWhenAllowed) {
  HttpServer server;
  for (bool allow : {false, true}) {
    HelperOptions options;
    options.group = "Exit";
    options.settings = {{"allow_lan", allow}};
    options.env["ORVALO_LATENCY_URL"] = server.url("/generate_204");
    auto session = start_helper(kDirectOnly, options);
    ASSERT_NE(session.port, 0);
    auto status = session.control.request({{"op", "status"}});
    EXPECT_EQ((*status)["stats"]["allow_lan"], allow);
    // 127.0.0.2 is not the address a loopback-only listener binds.
    int fd = connect_to("127.0.0.2", session.port);
    EXPECT_EQ(fd >= 0, allow);
    if (fd >= 0) ::close(fd);
    int local = connect_to("127.0.0.1", session.port);
    EXPECT_GE(local, 0);
    if (local >= 0) ::close(local);
  }
}

}  // namespace
}  // namespace orvalo::helper::testing

namespace orvalo::helper::testing {
namespace {

// Rule providers load at start from ./providers/ of the working directory
// (fresh files are not fetched again) and steer traffic like inline rules.
TEST(RuleSetRoutingTest, ProviderRulesApplyInTheSession) {
  HttpServer server;
  auto dir = make_temp_dir();
  std::filesystem::create_directory(dir / "providers");
  std::ofstream(dir / "providers" / "rule-providers-0.yaml") << "payload:\n  - '+.blocked-set.test'\n";
  auto config = std::string(
      "proxy-groups: [{name: Exit, type: select, proxies: [DIRECT]}]\n"
      "rule-providers:\n"
      "  ads: {type: http, behavior: domain, url: 'https://127.0.0.1:9/ads.yaml', path: "
      "./providers/rule-providers-0.yaml, interval: 86400}\n"
      "rules: ['RULE-SET,ads,REJECT', 'MATCH,Exit']\n");
  HelperOptions options;
  options.group = "Exit";
  options.cwd = dir;
  options.env["ORVALO_LATENCY_URL"] = server.url("/generate_204");
  auto session = start_helper(config, options);
  ASSERT_NE(session.port, 0) << session.start_answer.dump();
  auto proxy = "http://127.0.0.1:" + std::to_string(session.port);
  EXPECT_EQ(code_of(curl({"-x", proxy, "http://a.blocked-set.test/"})), "403");
  EXPECT_EQ(body_of(curl({"-x", proxy, server.url("/open")})), "hello /open");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvalo::helper::testing

namespace orvalo::helper::testing {
namespace {

// An `http` node with `tls: true`: v2ray's HTTP proxy inbound behind TLS.
TEST(HttpsNodeTest, ConnectsThroughAnHttpProxyOverTls) {
  HttpServer server;
  auto dir = make_temp_dir();
  auto made = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                   (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto port = free_port();
  std::ofstream(dir / "v2ray.json")
      << R"({"log":{"loglevel":"none"},"inbounds":[{"listen":"127.0.0.1","port":)" << port
      << R"(,"protocol":"http","settings":{"accounts":[{"user":"tu","pass":"tp"}]},)"
      << R"("streamSettings":{"security":"tls","tlsSettings":{"certificates":[{"certificateFile":")"
      << (dir / "cert.pem").string() << R"(","keyFile":")" << (dir / "key.pem").string()
      << R"("}]}}}],"outbounds":[{"protocol":"freedom"}]})";
  Child v2ray({"v2ray", "-config", (dir / "v2ray.json").string()});
  ASSERT_TRUE(wait_for_port(port, std::chrono::seconds(10)));
  auto p = std::to_string(port);
  auto config =
      "proxies:\n"
      "  - {name: tls-node, type: http, server: 127.0.0.1, port: " + p +
      ", username: tu, password: tp, tls: true, skip-cert-verify: true}\n"
      "  - {name: tls-checked, type: http, server: 127.0.0.1, port: " + p +
      ", username: tu, password: tp, tls: true}\n"
      "  - {name: tls-wrong, type: http, server: 127.0.0.1, port: " + p +
      ", username: tu, password: nope, tls: true, skip-cert-verify: true}\n"
      "proxy-groups: [{name: Exit, type: select, proxies: [tls-node, tls-checked, tls-wrong]}]\n"
      "rules: ['MATCH,Exit']\n";
  HelperOptions options;
  options.group = "Exit";
  options.node = "tls-node";
  options.env["ORVALO_LATENCY_URL"] = server.url("/generate_204");
  auto session = start_helper(config, options);
  ASSERT_NE(session.port, 0) << session.start_answer.dump();
  auto proxy = "http://127.0.0.1:" + std::to_string(session.port);
  auto fetched = curl({"-x", proxy, server.url("/tls")});
  EXPECT_EQ(body_of(fetched), "hello /tls") << fetched.err;
  auto latency = session.control.request({{"op", "latency"}, {"node", "tls-node"}});
  EXPECT_TRUE(latency && latency->contains("delay")) << (latency ? latency->dump() : "");
  // A self-signed certificate is refused unless the node says to skip the
  // check, and the proxy's password still counts.
  for (const char* node : {"tls-checked", "tls-wrong"}) {
    session.control.request({{"op", "select"}, {"group", "Exit"}, {"node", node}});
    EXPECT_EQ(code_of(curl({"-x", proxy, server.url("/no")})), "502") << node;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvalo::helper::testing
