// Interop with independent implementations packaged by Debian: ss-server
// (shadowsocks-libev), trojan and v2ray, each started on loopback with a
// configuration generated here, relaying to an echo server of the test. A
// peer whose binary is missing skips its tests.
#include "peer_support.h"
#include "protocols/connect.h"
#include "protocols/udp.h"

#include <asio/experimental/as_tuple.hpp>

#include <nlohmann/json.hpp>

#include <memory>
#include <random>

namespace orvalo::protocols {
namespace {

using namespace testing_support;
using Bytes = std::vector<std::uint8_t>;
// With as_tuple, co_await returns the error code as the first tuple element instead of throwing.
// The coroutines here are spawned detached, where an escaping exception would be dropped silently,
// so failures have to be looked at as values.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// Goes into the client list of the v2ray inbounds and into the options of the connecting side, so
// the two agree unless a test overrides it on purpose.
constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

// The fixed seed gives the same bytes on each call, and a shorter payload is a prefix of a longer
// one. Varied bytes make lost, repeated or reordered pieces show up when the echo is compared.
Bytes random_payload(std::size_t size) {
  Bytes out(size);
  std::mt19937 rng(42);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// An empty `error` means that at least as many bytes as were sent came back, not that they are the
// right ones: the caller compares `received`. After an error, `received` keeps whatever arrived
// before it.
struct Exchange {
  std::string error;
  Bytes received;
};

// Connects through the node, sends `payload` while reading the echo back, and
// stops after all of it came back, on an error, or after `limit`.
Exchange exchange(const ProxyOptions& options, const Target& target, const Bytes& payload,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
  asio::io_context io;
  Exchange out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket socket(io);
        auto [ec] = co_await socket.async_connect(
            {asio::ip::make_address("127.0.0.1"), options.port}, kTuple);
        if (ec) {
          out.error = "connect: " + ec.message();
          co_return;
        }
        // Takes over the connected socket and turns it into a stream to `target`; from here on the
        // socket is reached through that stream alone.
        ConnectResult result = co_await connect(std::move(socket), options, target, asio::use_awaitable);
        if (!result) {
          // Stored without a prefix, unlike the connect and read errors, because the Trojan tests
          // match the start of this text.
          out.error = result.error();
          co_return;
        }
        // Shared between the writer coroutine below and the read loop, so the stream lives until
        // the later of the two lets go of it.
        std::shared_ptr<Stream> stream = std::move(*result);
        // Writing runs beside reading because the peer echoes while it still receives. If the
        // whole payload were written first, the returning bytes could fill the buffers on the way
        // and stall both directions.
        asio::co_spawn(
            io,
            [stream, &payload]() -> asio::awaitable<void> {
              // 1 MiB goes out as 20 writes of 50000 bytes and a last one of 48576. An empty
              // payload writes nothing, and the read loop below then ends at once too.
              for (std::size_t at = 0; at < payload.size(); at += 50000) {
                const std::size_t n = std::min<std::size_t>(50000, payload.size() - at);
                auto [wec, written] = co_await write_all(*stream, asio::buffer(payload.data() + at, n), kTuple);
                // A write error is not recorded here; the exchange then fails through the read
                // loop or the time limit.
                if (wec) co_return;
              }
            },
            asio::detached);
        std::vector<std::uint8_t> buffer(65536);
        // Surplus bytes are kept rather than cut off, so a peer that sends too much fails the
        // caller's comparison.
        while (out.received.size() < payload.size()) {
          auto [rec, n] = co_await read_some(*stream, asio::buffer(buffer), kTuple);
          // End of stream counts as an error as well, since the loop is entered only while part of
          // the echo is outstanding.
          if (rec) {
            out.error = "read: " + rec.message();
            break;
          }
          out.received.insert(out.received.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
        }
        stream->close();
      },
      asio::detached);
  // Returns early when no work is left, otherwise at the limit. Coroutines still suspended then
  // are destroyed with `io` when the function returns.
  io.run_for(limit);
  // No recorded error and a short answer mean that the coroutine was still waiting: 600 of 1000
  // bytes at the limit gives "timed out". An error noted earlier is kept.
  if (out.error.empty() && out.received.size() < payload.size()) out.error = "timed out";
  return out;
}

// Opens a UDP session through a stream node and sends each datagram in
// turn, waiting for its echo; the answers in order (fewer on failure).
std::vector<std::string> udp_exchange(const ProxyOptions& options, const Target& target,
                                      const std::vector<std::string>& datagrams) {
  asio::io_context io;
  std::vector<std::string> answers;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket socket(io);
        auto [ec] = co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), options.port}, kTuple);
        if (ec) co_return;
        // async_initiate wraps the callback interface so that it can be awaited. The signature has
        // the result as its sole argument, so the tuple has one element and failure is told from
        // the result itself, not from an error code.
        auto [session] = co_await asio::async_initiate<decltype(kTuple), void(PacketSessionResult)>(
            [&](auto handler) {
              async_connect_udp(std::move(socket), options, target,
                                [h = std::move(handler)](PacketSessionResult r) mutable { std::move(h)(std::move(r)); });
            },
            kTuple);
        if (!session) {
          // Reported on the spot because the function returns nothing but answers; the caller
          // would otherwise see a short list without the reason.
          ADD_FAILURE() << session.error();
          co_return;
        }
        // Larger than the 65535 bytes a UDP length field can express, so an answer is not cut by
        // this buffer.
        std::vector<char> buffer(70000);
        // The next datagram leaves only after the previous answer has arrived, so answers can be
        // compared with what was sent by position. The strings belong to the caller and outlive
        // the sends that refer to them.
        for (const std::string& datagram : datagrams) {
          (*session)->async_send(target, asio::buffer(datagram), [](std::error_code) {});
          // Waits for one datagram with its source address and size. The handler is moved into the
          // callback, which needs `mutable` to move it on when it is invoked.
          auto [rec, from, n] = co_await asio::async_initiate<decltype(kTuple),
              void(std::error_code, Target, std::size_t)>(
              [&](auto handler) {
                (*session)->async_receive(asio::buffer(buffer), [h = std::move(handler)](
                    std::error_code e, Target t, std::size_t size) mutable { std::move(h)(e, std::move(t), size); });
              },
              kTuple);
          if (rec) break;
          // The session has to report who answered, and for an echo that is the target's own port.
          // The host is not compared.
          EXPECT_EQ(from.port, target.port);
          answers.emplace_back(buffer.data(), n);
        }
        (*session)->close();
      },
      asio::detached);
  // One limit for the whole session: a lost answer leaves the receive pending until then, and the
  // list stays short.
  io.run_for(std::chrono::seconds(10));
  return answers;
}

// v2ray's freedom outbound reads datagrams into 2 KiB buffers and cuts
// longer ones, so the largest here stays below that.
const std::vector<std::string> kDatagrams = {"one", std::string(1400, 'm'), std::string(1800, 'L'), "four"};

// Compares without printing kilobytes of payload on a mismatch.
testing::AssertionResult same_datagrams(const std::vector<std::string>& answers) {
  // Sizes are checked first, so the loop below can index both lists with the same `i`.
  if (answers.size() != kDatagrams.size()) {
    return testing::AssertionFailure() << answers.size() << " of " << kDatagrams.size() << " answers";
  }
  // A message with two equal sizes, such as "answer 1 has 1400 bytes, sent 1400", means that the
  // length survived and the content did not.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (answers[i] != kDatagrams[i]) {
      return testing::AssertionFailure() << "answer " << i << " has " << answers[i].size() << " bytes, sent "
                                         << kDatagrams[i].size();
    }
  }
  return testing::AssertionSuccess();
}

// ---------------------------------------------------------------- Shadowsocks

class ShadowsocksInterop : public testing::TestWithParam<const char*> {};

// Runs once per cipher of the list at the end of this section; the parameter goes both to
// ss-server's -m and to the client's options, so it has to be a name that both sides know.
TEST_P(ShadowsocksInterop, RelaysThroughSsServer) {
  const std::string binary = find_binary("ss-server");
  if (binary.empty()) GTEST_SKIP() << "ss-server is not installed";
  // Declared before `peer` and so destroyed after it: the directory with the log outlives the
  // process object that uses it.
  TempDir dir;
  EchoServer echo;
  const std::uint16_t port = free_port();
  PeerProcess peer({binary, "-s", "127.0.0.1", "-p", std::to_string(port), "-k", "correct horse",
                    "-m", GetParam(), "-u"},
                   dir.file("ss-server.log"));
  // Without this wait the first connection could reach the port before ss-server has opened it and
  // be refused.
  ASSERT_TRUE(peer.wait_listening({port})) << peer.log();

  ProxyOptions options;
  options.kind = Kind::shadowsocks;
  options.server = "127.0.0.1";
  options.port = port;
  options.cipher = GetParam();
  options.password = "correct horse";
  // A Shadowsocks AEAD chunk carries at most 16383 bytes, so 1 MiB takes at least 65 of them in
  // each direction and nonces have to advance in step on both sides.
  const Bytes payload = random_payload(1 << 20);
  // Once with an IPv4 literal and once with a host name as the target.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const Exchange r = exchange(options, {host, echo.port()}, payload);
    EXPECT_EQ(r.error, "") << host << "\n" << peer.log();
    EXPECT_TRUE(r.received == payload) << host;
  }

  // The server keeps its password, so the stream cannot be authenticated. Whether that shows as a
  // closed connection or as silence is left open: either gives a non-empty error, and two seconds
  // bound the wait in the second case.
  options.password = "wrong";
  const Exchange bad = exchange(options, {"127.0.0.1", echo.port()}, random_payload(1000),
                                std::chrono::seconds(2));
  EXPECT_NE(bad.error, "");
  EXPECT_TRUE(bad.received.empty());
}

TEST_P(ShadowsocksInterop, RelaysUdpThroughSsServer) {
  const std::string binary = find_binary("ss-server");
  if (binary.empty()) GTEST_SKIP() << "ss-server is not installed";
  TempDir dir;
  UdpEchoServer echo;
  const std::uint16_t port = free_port();
  PeerProcess peer({binary, "-s", "127.0.0.1", "-p", std::to_string(port), "-k", "udp secret",
                    "-m", GetParam(), "-u"},
                   dir.file("ss-server.log"));
  ASSERT_TRUE(peer.wait_listening({port})) << peer.log();
  ProxyOptions options;
  options.kind = Kind::shadowsocks;
  options.cipher = GetParam();
  options.password = "udp secret";

  asio::io_context io;
  // The server's address is passed as an endpoint, which is why `options` has no server or port in
  // this test.
  const asio::ip::udp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
  auto session = open_shadowsocks_udp(io.get_executor(), options, server);
  ASSERT_TRUE(session) << session.error();
  std::vector<std::string> answers;
  Target source;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::vector<char> buffer(2048);
        // Loopback does not lose datagrams; a lost answer shows as a
        // closed session after the time limit.
        asio::steady_timer limit(io, std::chrono::seconds(5));
        // Cancelling the timer also runs this handler, but with an error code; the session is
        // closed only when the time has really run out.
        limit.async_wait([&](std::error_code ec) {
          if (!ec) (*session)->close();
        });
        for (int i = 0; i < 3; ++i) {
          // Each datagram is 510 bytes, well within the 2048 byte buffer. The string lives in the
          // coroutine frame until its answer is in, so the buffer given to the send stays valid
          // meanwhile.
          const std::string datagram = "datagram " + std::to_string(i) + std::string(500, 'u');
          (*session)->async_send({"127.0.0.1", echo.port()}, asio::buffer(datagram), [](std::error_code) {});
          auto [ec, from, n] = co_await asio::async_initiate<decltype(kTuple),
              void(std::error_code, Target, std::size_t)>(
              [&](auto handler) {
                (*session)->async_receive(asio::buffer(buffer), [h = std::move(handler)](
                    std::error_code e, Target t, std::size_t size) mutable { std::move(h)(e, std::move(t), size); });
              },
              kTuple);
          if (ec) co_return;
          answers.emplace_back(buffer.data(), n);
          source = from;
        }
        // Takes away the last pending wait, so that run_for need not sit out the five seconds.
        limit.cancel();
      },
      asio::detached);
  // Longer than the five second timer, so a lost answer is ended by the timer closing the session
  // and not by this limit.
  io.run_for(std::chrono::seconds(15));
  // Has to be an ASSERT: the loop below reads three elements.
  ASSERT_EQ(answers.size(), 3u) << peer.log();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(answers[i], "datagram " + std::to_string(i) + std::string(500, 'u'));
  EXPECT_EQ(source.port, echo.port());
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ShadowsocksInterop,
                         testing::Values("aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"));

// --------------------------------------------------------------------- Trojan

class TrojanInterop : public testing::Test {
 protected:
  // Runs before each test with a new fixture, so every test has its own certificate, port and
  // trojan process. A skip or a failed ASSERT in here keeps the test body from running.
  void SetUp() override {
    binary_ = find_binary("trojan");
    if (binary_.empty()) GTEST_SKIP() << "trojan is not installed";
    ASSERT_TRUE(make_certificate(dir_));
    port_ = free_port();
    // Traffic that is not Trojan goes to the fallback; nothing listens
    // there, so a wrong password ends in a closed connection.
    const nlohmann::json config = {
        {"run_type", "server"},
        {"local_addr", "127.0.0.1"},
        {"local_port", port_},
        {"remote_addr", "127.0.0.1"},
        {"remote_port", free_port()},
        {"password", {"trojan secret"}},
        {"log_level", 1},
        {"ssl", {{"cert", dir_.file("cert.pem")}, {"key", dir_.file("key.pem")}, {"alpn", {"http/1.1"}}}},
    };
    const std::string path = dir_.write("trojan.json", config.dump());
    peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{binary_, "-c", path},
                                          dir_.file("trojan.log"));
    ASSERT_TRUE(peer_->wait_listening({port_})) << peer_->log();
    // Certificate checking is left for the tests to set up: they choose between skipping it, a CA
    // file and a server name.
    options_.kind = Kind::trojan;
    options_.server = "127.0.0.1";
    options_.port = port_;
    options_.password = "trojan secret";
    options_.tls.enabled = true;
  }

  std::string binary_;
  // Members are destroyed in reverse order, so `peer_` goes first and the directory with its
  // configuration, certificate and log is removed after it.
  TempDir dir_;
  EchoServer echo_;
  std::uint16_t port_ = 0;
  // A pointer because the process can start only in SetUp, once the port is chosen and the
  // configuration is written.
  std::unique_ptr<PeerProcess> peer_;
  ProxyOptions options_;
};

TEST_F(TrojanInterop, RelaysWithVerifiedAndSkippedCertificates) {
  const Bytes payload = random_payload(1 << 20);
  options_.tls.skip_cert_verify = true;
  Exchange r = exchange(options_, {"127.0.0.1", echo_.port()}, payload);
  EXPECT_EQ(r.error, "") << peer_->log();
  EXPECT_TRUE(r.received == payload);

  // Now with verification: the peer's own certificate serves as the trust anchor, and the name has
  // to match it too.
  options_.tls.skip_cert_verify = false;
  options_.tls.ca_file = dir_.file("cert.pem");
  options_.tls.server_name = "localhost";
  // The peer is configured with http/1.1 alone, so the handshake has to get by with an offer whose
  // first entry the peer does not share.
  options_.tls.alpn = {"h2", "http/1.1"};
  r = exchange(options_, {"localhost", echo_.port()}, payload);
  EXPECT_EQ(r.error, "") << peer_->log();
  EXPECT_TRUE(r.received == payload);

  // No server name: the certificate must name the server's IP address.
  options_.tls.server_name.clear();
  r = exchange(options_, {"127.0.0.1", echo_.port()}, random_payload(1000));
  EXPECT_EQ(r.error, "") << peer_->log();
}

TEST_F(TrojanInterop, RelaysUdp) {
  UdpEchoServer udp_echo;
  options_.tls.skip_cert_verify = true;
  // Trojan carries UDP inside the TLS stream, which has no message boundaries of its own. The
  // differing sizes (3, 1400, 1800 and 4 bytes) show whether the framing restores them.
  EXPECT_TRUE(same_datagrams(udp_exchange(options_, {"127.0.0.1", udp_echo.port()}, kDatagrams))) << peer_->log();
}

TEST_F(TrojanInterop, UntrustedCertificateAndWrongPasswordFail) {
  // The name is right but no CA file is given, so the generated certificate has no trusted issuer
  // and the handshake must fail.
  options_.tls.server_name = "localhost";
  Exchange r = exchange(options_, {"127.0.0.1", echo_.port()}, random_payload(100));
  EXPECT_TRUE(r.error.starts_with("TLS handshake with the node failed")) << r.error;

  // The certificate is trusted from here on, which leaves the name as the sole reason for the
  // second failure.
  options_.tls.ca_file = dir_.file("cert.pem");
  options_.tls.server_name = "other.example";  // the certificate does not name it
  r = exchange(options_, {"127.0.0.1", echo_.port()}, random_payload(100));
  EXPECT_TRUE(r.error.starts_with("TLS handshake with the node failed")) << r.error;

  // Trust and name are both right now, so the handshake can succeed and the password alone is
  // wrong. The connection then ends without a single echoed byte.
  options_.tls.server_name = "localhost";
  options_.password = "wrong";
  r = exchange(options_, {"127.0.0.1", echo_.port()}, random_payload(100), std::chrono::seconds(2));
  EXPECT_NE(r.error, "");
  EXPECT_TRUE(r.received.empty());
}

// ---------------------------------------------------------------------- V2Ray

struct V2rayCase {
  const char* name;
  Kind kind;
  bool tls;
  Network net;
  const char* cipher;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const V2rayCase& c, std::ostream* os) { *os << c.name; }

// One v2ray process serves every inbound of the suite, one port each.
class V2rayInterop : public testing::TestWithParam<V2rayCase> {
 protected:
  // Runs once before the suite's first test and writes ten inbounds: two protocols times five
  // transports. An early return leaves `ready_` false, and SetUp turns that into a skip or a
  // failure for each test.
  static void SetUpTestSuite() {
    binary_ = find_binary("v2ray");
    if (binary_.empty()) return;
    dir_ = new TempDir;
    if (!make_certificate(*dir_)) return;
    nlohmann::json inbounds = nlohmann::json::array();
    for (Kind kind : {Kind::vmess, Kind::vless}) {
      for (bool tls : {false, true}) {
        for (Network net : {Network::tcp, Network::ws, Network::h2}) {
          if (net == Network::h2 && !tls) continue;  // v2ray serves HTTP/2 over TLS only
          const bool ws = net == Network::ws;
          const std::uint16_t port = free_port();
          ports_[index(kind, tls, net)] = port;
          // The extra pair of braces makes "clients" an array holding one object; with one pair
          // less, the JSON library would build a plain object.
          nlohmann::json settings =
              kind == Kind::vmess
                  ? nlohmann::json{{"clients", {{{"id", kUuid}, {"alterId", 0}}}}}
                  : nlohmann::json{{"clients", {{{"id", kUuid}}}}, {"decryption", "none"}};
          // The transport called h2 here is named "http" in v2ray's configuration. The paths and
          // the host set below must equal those in options_for().
          nlohmann::json stream = {{"network", ws ? "ws" : net == Network::h2 ? "http" : "tcp"}};
          if (ws) stream["wsSettings"] = {{"path", "/ray"}};
          if (net == Network::h2) stream["httpSettings"] = {{"path", "/h2path"}, {"host", {"h2.example"}}};
          if (tls) {
            stream["security"] = "tls";
            stream["tlsSettings"] = {{"certificates",
                                      {{{"certificateFile", dir_->file("cert.pem")},
                                        {"keyFile", dir_->file("key.pem")}}}}};
          }
          inbounds.push_back({{"listen", "127.0.0.1"},
                              {"port", port},
                              {"protocol", kind == Kind::vmess ? "vmess" : "vless"},
                              {"settings", settings},
                              {"streamSettings", stream}});
        }
      }
    }
    // The freedom outbound connects directly to the target named in a request, so the
    // configuration needs no knowledge of the echo servers' ports.
    const nlohmann::json config = {{"log", {{"loglevel", "warning"}}},
                                   {"inbounds", inbounds},
                                   {"outbounds", {{{"protocol", "freedom"}}}}};
    const std::string path = dir_->write("v2ray.json", config.dump());
    peer_ = new PeerProcess({binary_, "-config", path}, dir_->file("v2ray.log"));
    std::vector<std::uint16_t> all;
    // Two of the twelve slots, 2 and 8, stand for HTTP/2 without TLS and stay 0. Waiting for them
    // would mean waiting for ports that were never configured.
    for (std::uint16_t port : ports_) {
      if (port != 0) all.push_back(port);
    }
    ready_ = peer_->wait_listening(all);
  }

  static void TearDownTestSuite() {
    // The process goes before the directory that holds its files. Either pointer may be null after
    // an early return in SetUpTestSuite, and deleting null does nothing.
    delete peer_;
    peer_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (binary_.empty()) GTEST_SKIP() << "v2ray is not installed";
    // `peer_` is still null when making the certificate failed, hence the check before reading the
    // log.
    ASSERT_TRUE(ready_) << (peer_ ? peer_->log() : "");
  }

  // Slot in `ports_`: 6 for VLESS, plus 3 for TLS, plus 0, 1 or 2 for tcp, ws or h2. VLESS over
  // TLS and WebSocket gives 6 + 3 + 1 = 10; the highest slot is 11.
  static int index(Kind kind, bool tls, Network net) {
    return (kind == Kind::vmess ? 0 : 6) + (tls ? 3 : 0) + static_cast<int>(net == Network::h2 ? 2 : net == Network::ws ? 1 : 0);
  }

  // Builds the client side of the inbound that SetUpTestSuite configured for the same protocol,
  // TLS and transport. For tcp the transport fields keep their defaults.
  static ProxyOptions options_for(const V2rayCase& c) {
    ProxyOptions o;
    o.kind = c.kind;
    o.server = "127.0.0.1";
    o.port = ports_[index(c.kind, c.tls, c.net)];
    o.uuid = kUuid;
    o.cipher = c.cipher;
    o.tls.enabled = c.tls;
    // The certificate is generated for the run; its verification is exercised by the Trojan tests.
    o.tls.skip_cert_verify = true;
    if (c.net == Network::ws) {
      o.network = Network::ws;
      o.ws.path = "/ray";
      o.ws.host = "localhost";
    }
    if (c.net == Network::h2) {
      o.network = Network::h2;
      o.h2_path = "/h2path";
      o.h2_host = "h2.example";
    }
    return o;
  }

  static inline std::string binary_;
  static inline TempDir* dir_ = nullptr;
  static inline PeerProcess* peer_ = nullptr;
  // Indexed by index(); 0 marks a combination without an inbound.
  static inline std::uint16_t ports_[12] = {};
  static inline bool ready_ = false;
  // Not static, unlike the process: each test gets a new echo server, which works because the
  // target travels with each request.
  EchoServer echo_;
};

TEST_P(V2rayInterop, RelaysThroughV2ray) {
  const Bytes payload = random_payload(1 << 20);
  const Exchange r = exchange(options_for(GetParam()), {"127.0.0.1", echo_.port()}, payload);
  EXPECT_EQ(r.error, "") << peer_->log();
  // Prints the number of bytes received, which tells a truncated relay from a corrupted one.
  EXPECT_TRUE(r.received == payload) << r.received.size();
}

TEST_P(V2rayInterop, RelaysUdp) {
  UdpEchoServer udp_echo;
  EXPECT_TRUE(same_datagrams(udp_exchange(options_for(GetParam()), {"127.0.0.1", udp_echo.port()}, kDatagrams)))
      << peer_->log();
}

TEST_P(V2rayInterop, WrongUserIsAFailedConnection) {
  ProxyOptions o = options_for(GetParam());
  // Well formed but not in any inbound's client list, so it is v2ray that must turn the user away,
  // not the parsing of the id.
  o.uuid = "00000000-0000-4000-8000-000000000000";
  const Exchange r = exchange(o, {"127.0.0.1", echo_.port()}, random_payload(1000), std::chrono::seconds(2));
  EXPECT_NE(r.error, "");
  EXPECT_TRUE(r.received.empty());
}

// Thirteen cases on ten inbounds: the four plain VMess cases over tcp share one port, as the
// client picks the cipher and the inbound does not fix it.
INSTANTIATE_TEST_SUITE_P(
    Nodes, V2rayInterop,
    testing::Values(V2rayCase{"vmess_tcp_auto", Kind::vmess, false, Network::tcp, "auto"},
                    V2rayCase{"vmess_tcp_aes", Kind::vmess, false, Network::tcp, "aes-128-gcm"},
                    V2rayCase{"vmess_tcp_chacha", Kind::vmess, false, Network::tcp, "chacha20-poly1305"},
                    V2rayCase{"vmess_tcp_none", Kind::vmess, false, Network::tcp, "none"},
                    V2rayCase{"vmess_ws", Kind::vmess, false, Network::ws, "auto"},
                    V2rayCase{"vmess_tls", Kind::vmess, true, Network::tcp, "chacha20-poly1305"},
                    V2rayCase{"vmess_ws_tls", Kind::vmess, true, Network::ws, "aes-128-gcm"},
                    V2rayCase{"vmess_h2_tls", Kind::vmess, true, Network::h2, "auto"},
                    V2rayCase{"vless_tcp", Kind::vless, false, Network::tcp, ""},
                    V2rayCase{"vless_ws", Kind::vless, false, Network::ws, ""},
                    V2rayCase{"vless_tls", Kind::vless, true, Network::tcp, ""},
                    V2rayCase{"vless_ws_tls", Kind::vless, true, Network::ws, ""},
                    V2rayCase{"vless_h2_tls", Kind::vless, true, Network::h2, ""}),
    [](const testing::TestParamInfo<V2rayCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvalo::protocols
