// The helper-facing adapter: entries built through an outbound registry as
// the helper builds them, dialled with the helper's own TCP dialer and
// resolver, carrying data through real peers.
#include "outbound/resolver.h"
#include "peer_support.h"
#include "protocols/helper_outbounds.h"

#include <gtest/gtest.h>

#include <random>

namespace orvalo::protocols {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;

// Returns a new registry by value, so nothing added in one test carries over to the next. A
// pointer obtained from `find` points into that object, so callers must hold the registry in a
// local for as long as they use the pointer.
helper::OutboundRegistry registry() {
  helper::OutboundRegistry r;
  add_protocol_outbounds(r);
  return r;
}

helper::OutboundPtr build(const ordered_json& entry) {
  // The registry has to be a named local: a temporary would be destroyed at the end of the next
  // line and leave `factory` dangling when it is called.
  const auto r = registry();
  const auto* factory = r.find(entry.value("type", ""));
  if (!factory) return nullptr;
  auto built = (*factory)(entry);
  // An unknown type and an entry the factory refuses both come back as null here, and the error
  // text is dropped. A test that checks the text calls the factory directly, as the trojan case at
  // the end does.
  return built ? *built : nullptr;
}

// Dials `destination` through `outbound`, sends `payload`, reads the echo.
std::string round_trip(helper::Outbound& outbound, std::uint16_t echo_port, const std::string& payload) {
  asio::io_context io;
  helper::Resolver resolver;
  // This value survives only if the coroutine has not finished when `run_for` gives up. Each exit
  // below overwrites it, and the empty string stands for success, so a failed comparison prints
  // the step that went wrong.
  std::string outcome = "timed out";
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        helper::DialContext context{io.get_executor(), std::chrono::milliseconds(5000), &resolver};
        const helper::Destination destination{"127.0.0.1", echo_port};  // no temporary in co_await (g++ 12)
        auto dialed = co_await outbound.dial(destination, context);
        if (!dialed) {
          outcome = "dial: " + dialed.error();
          co_return;
        }
        helper::StreamPtr stream = std::move(*dialed);
        auto written = co_await stream->write_all(asio::buffer(payload));
        if (written.error) {
          outcome = "write: " + written.error.message();
          co_return;
        }
        std::string back;
        std::vector<char> buffer(4096);
        // The echo may arrive in pieces of any size, so reading goes on until as many bytes are
        // back as were sent. With a 4096-byte buffer, 300000 bytes take at least 74 reads.
        while (back.size() < payload.size()) {
          auto read = co_await stream->read_some(asio::buffer(buffer));
          if (read.error) {
            outcome = "read: " + read.error.message();
            co_return;
          }
          back.append(buffer.data(), read.bytes);
        }
        stream->shutdown_send();
        stream->close();
        outcome = back == payload ? "" : "wrong bytes";
      },
      asio::detached);
  // Returns as soon as the coroutine is done, since no work is left then; the ten seconds only
  // bound a stalled peer.
  io.run_for(std::chrono::seconds(10));
  return outcome;
}

TEST(HelperOutbounds, ShadowsocksEntryCarriesData) {
  const std::string binary = find_binary("ss-server");
  if (binary.empty()) GTEST_SKIP() << "ss-server is not installed";
  TempDir dir;
  EchoServer echo;
  const std::uint16_t port = free_port();
  PeerProcess peer({binary, "-s", "127.0.0.1", "-p", std::to_string(port), "-k", "pw", "-m", "aes-256-gcm"},
                   dir.file("ss.log"));
  // The process needs time to start, and dialling before its port is open would be refused.
  ASSERT_TRUE(peer.wait_listening({port}));
  auto outbound = build({{"name", "SS"}, {"type", "ss"}, {"server", "127.0.0.1"}, {"port", port},
                         {"cipher", "aes-256-gcm"}, {"password", "pw"}});
  ASSERT_TRUE(outbound);
  EXPECT_EQ(outbound->name(), "SS");
  EXPECT_EQ(outbound->kind(), "Shadowsocks");
  // A Shadowsocks chunk carries at most 16383 bytes, so 300000 bytes need at least 19 chunks in
  // each direction and the test covers a stream that goes on well after its first chunk.
  EXPECT_EQ(round_trip(*outbound, echo.port(), std::string(300000, 'q')), "");
}

TEST(HelperOutbounds, ShadowsocksUdpThroughTheNode) {
  const std::string binary = find_binary("ss-server");
  if (binary.empty()) GTEST_SKIP() << "ss-server is not installed";
  TempDir dir;
  UdpEchoServer echo;
  const std::uint16_t port = free_port();
  PeerProcess peer({binary, "-s", "127.0.0.1", "-p", std::to_string(port), "-k", "pw", "-m", "aes-128-gcm", "-u"},
                   dir.file("ss.log"));
  ASSERT_TRUE(peer.wait_listening({port}));
  auto outbound = build({{"name", "SS"}, {"type", "ss"}, {"server", "127.0.0.1"}, {"port", port},
                         {"cipher", "aes-128-gcm"}, {"password", "pw"}, {"udp", true}});
  ASSERT_TRUE(outbound);
  EXPECT_FALSE(outbound->supports_udp());  // the helper's UDP relay cannot send through it yet
  // `open_udp` is called on the concrete class, so the cast must succeed first; it also shows
  // which class the factory built.
  auto* node = dynamic_cast<ProtocolOutbound*>(outbound.get());
  ASSERT_NE(node, nullptr);

  asio::io_context io;
  helper::Resolver resolver;
  std::string answer;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        helper::DialContext context{io.get_executor(), std::chrono::milliseconds(5000), &resolver};
        const helper::Destination destination{"127.0.0.1", echo.port()};
        auto session = co_await node->open_udp(destination, context);
        if (!session) {
          answer = "open: " + session.error();
          co_return;
        }
        // The target is the final destination, the echo server as the node reaches it, not the
        // node's own port.
        const Target target{"127.0.0.1", echo.port()};
        (*session)->async_send(target, asio::buffer(std::string_view("ping")), [](std::error_code) {});
        std::array<char, 64> buffer{};
        // `async_receive` reports through a callback with three arguments. `async_initiate` turns
        // that into something to await, and the tuple token delivers the error as the first
        // element, so a failure ends up in `answer`. The handler is moved through both lambdas,
        // which is why the inner one is mutable.
        auto [ec, from, n] = co_await asio::async_initiate<decltype(helper::use_tuple),
            void(std::error_code, Target, std::size_t)>(
            [&](auto handler) {
              (*session)->async_receive(asio::buffer(buffer), [h = std::move(handler)](
                  std::error_code e, Target t, std::size_t size) mutable { std::move(h)(e, std::move(t), size); });
            },
            helper::use_tuple);
        answer = ec ? "receive: " + ec.message() : std::string(buffer.data(), n);
        (*session)->close();
      },
      asio::detached);
  // The datagram is sent once and not repeated. If no reply comes, `answer` stays empty and the
  // comparison fails when the time is up.
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(answer, "ping");
}

TEST(HelperOutbounds, UnspokenKindsLoadButFailWhenUsed) {
  for (const char* entry : {
           R"({"name":"H","type":"hysteria2","server":"127.0.0.1","port":1,"password":"x"})",
           R"({"name":"R","type":"vless","server":"127.0.0.1","port":1,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","reality-opts":{"public-key":"k"}})",
           R"({"name":"V","type":"vless","server":"127.0.0.1","port":1,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-vision"})",
       }) {
    // Each entry has to build even though its protocol or option cannot be spoken; the refusal is
    // expected only when the outbound is dialled.
    const auto json = ordered_json::parse(entry);
    auto outbound = build(json);
    ASSERT_TRUE(outbound) << entry;
    const std::string outcome = round_trip(*outbound, 1, "x");
    // `round_trip` adds "dial: " in front, so the outbound's own error must begin with
    // "unsupported". A failed connection to port 1 would read differently, which shows that the
    // refusal does not depend on reaching the server.
    EXPECT_TRUE(outcome.starts_with("dial: unsupported")) << outcome;
  }
  const auto r = registry();
  // A missing password, unlike an unsupported kind, is refused while the entry is being built. The
  // factory is called directly because `build` would reduce the error to null.
  auto broken = (*r.find("trojan"))(ordered_json::parse(R"({"name":"T","type":"trojan","server":"h","port":443})"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "节点 T: Trojan password is missing");
}

}  // namespace
}  // namespace orvalo::protocols
