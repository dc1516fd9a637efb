// Streams facing a peer that misbehaves: garbage, wrong tags, truncated
// frames, refused or silent handshakes. Each must end the connection with an
// error and never hand the garbage on as data.
#include "protocols/connect.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <random>

namespace orvalo::protocols {
namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

// An empty `connect_error` means the handshake succeeded and reading began. If both errors are
// empty, the time limit ended the run first.
struct Outcome {
  std::string connect_error;
  std::error_code read_error;
  std::size_t bytes = 0;
};

// A loopback peer that reads whatever the client sends for a moment, then
// answers `reply` and closes (or stays silent when `hang`).
Outcome against(const ProxyOptions& base, const std::string& reply, bool hang = false,
                std::chrono::milliseconds handshake_limit = std::chrono::milliseconds(3000)) {
  asio::io_context io;
  // Port 0 lets the system choose a free port, which is then read back into the options.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  ProxyOptions options = base;
  options.server = "127.0.0.1";
  options.port = acceptor.local_endpoint().port();
  Outcome out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto [ec, peer] = co_await acceptor.async_accept(kTuple);
        if (ec) co_return;
        std::vector<char> sink(65536);
        // Gives the request time to arrive so it can be drained before the reply. Closing a TCP
        // socket with unread data can send a reset, and the client would then see that instead of
        // the reply and a clean end.
        asio::steady_timer pause(io, std::chrono::milliseconds(100));
        co_await pause.async_wait(kTuple);
        // Both coroutines share one thread, so a blocking read without any request waiting would
        // stop the client as well.
        peer.non_blocking(true);
        std::error_code ignored;
        peer.read_some(asio::buffer(sink), ignored);
        // The socket stays open while this waits, so the client gets neither data nor an end of
        // stream.
        if (hang) {
          asio::steady_timer wait(io, std::chrono::seconds(5));
          co_await wait.async_wait(kTuple);
          co_return;
        }
        co_await asio::async_write(peer, asio::buffer(reply), kTuple);
        // Sends the end of stream after the reply while the socket itself stays open a little
        // longer.
        peer.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        asio::steady_timer linger(io, std::chrono::milliseconds(500));
        co_await linger.async_wait(kTuple);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket socket(io);
        co_await socket.async_connect(acceptor.local_endpoint(), kTuple);
        // Only named inside the request; the imitated peer never connects to it.
        const Target target{"127.0.0.1", 9};
        ConnectResult r = co_await connect(std::move(socket), options, target, asio::use_awaitable,
                                           handshake_limit);
        if (!r) {
          out.connect_error = r.error();
          // Drops the peer's remaining timers, so `against` returns at once and does not wait out
          // the linger or hang period.
          io.stop();
          co_return;
        }
        std::vector<std::uint8_t> buffer(65536);
        while (true) {
          auto [ec, n] = co_await read_some(**r, asio::buffer(buffer), kTuple);
          // Added before the error is looked at, so bytes handed over together with an error are
          // counted too.
          out.bytes += n;
          if (ec) {
            out.read_error = ec;
            break;
          }
        }
        io.stop();
      },
      asio::detached);
  io.run_for(std::chrono::seconds(10));
  return out;
}

// Each call gives different bytes: equal salts would be refused as replays.
std::string garbage(std::size_t n) {
  // Static, so the sequence continues from call to call while the fixed seed keeps a whole run
  // repeatable.
  static std::mt19937 rng(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

ProxyOptions node(Kind kind) {
  ProxyOptions o;
  o.kind = kind;
  o.cipher = kind == Kind::shadowsocks ? "aes-128-gcm" : "auto";
  o.password = "pw";
  o.uuid = kUuid;
  return o;
}

TEST(HostilePeer, GarbageAndTruncationEndTheStreamWithoutData) {
  // What decides between the two errors is whether a full field arrived. Shadowsocks needs a
  // 16-byte salt and an 18-byte sealed length: 200 bytes reach the tag check and fail it, while 10
  // or 25 bytes leave the codec waiting until the stream ends. The VLESS strings are given an
  // explicit length because they contain zero bytes, at which a plain literal would be cut off.
  struct Case {
    const char* name;
    Kind kind;
    std::string reply;
    std::error_code expected;
  } cases[] = {
      {"ss garbage", Kind::shadowsocks, garbage(200), ProtocolError::bad_data},
      {"ss truncated salt", Kind::shadowsocks, garbage(10), asio::error::eof},
      {"ss salt and half a length", Kind::shadowsocks, garbage(16 + 9), asio::error::eof},
      {"vmess garbage", Kind::vmess, garbage(200), ProtocolError::bad_data},
      {"vmess truncated header", Kind::vmess, garbage(10), asio::error::eof},
      {"vless wrong version", Kind::vless, std::string("\x01\x00hello", 7), ProtocolError::bad_data},
      {"vless truncated add-ons", Kind::vless, std::string("\x00\x05\x01", 3), asio::error::eof},
  };
  // A server stream seen before (same salt) is a replay.
  const std::string replayed = garbage(16) + garbage(40);
  // Run only to have the salt recorded; its outcome does not matter. The record must outlast this
  // connection for the check after the loop to work.
  against(node(Kind::shadowsocks), replayed);
  for (const auto& c : cases) {
    const Outcome out = against(node(c.kind), c.reply);
    // These protocols have no separate handshake answer, so connecting succeeds and the bad bytes
    // show up at the first read.
    EXPECT_EQ(out.connect_error, "") << c.name;
    EXPECT_EQ(out.bytes, 0u) << c.name;
    EXPECT_EQ(out.read_error, c.expected) << c.name << ": " << out.read_error.message();
  }
  // The same 25-byte length gave an end of stream above. Here it must give `bad_data`, which shows
  // that the salt is checked as soon as it is complete, before the length can be decrypted.
  const Outcome again = against(node(Kind::shadowsocks), replayed.substr(0, 16 + 9));
  EXPECT_EQ(again.read_error, ProtocolError::bad_data) << "a replayed salt is refused at once";
}

TEST(HostilePeer, RefusedOrSilentHandshakesFail) {
  ProxyOptions ws = node(Kind::vless);
  ws.network = Network::ws;
  Outcome out = against(ws, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  // The server's status line is quoted in the error, so the user can see why the upgrade was
  // refused.
  EXPECT_EQ(out.connect_error, "WebSocket upgrade refused: HTTP/1.1 403 Forbidden");

  out = against(ws, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    "Sec-WebSocket-Accept: bm90IHRoZSByaWdodCBrZXk=\r\n\r\n");
  // A 101 status alone is not enough: the accept value must be derived from the key the client
  // sent.
  EXPECT_EQ(out.connect_error, "WebSocket upgrade answer has a wrong accept key");

  out = against(ws, std::string(20000, 'A'));  // no end of head within the limit
  EXPECT_EQ(out.connect_error, "WebSocket upgrade answer is too large");

  ProxyOptions tls = node(Kind::trojan);
  // Certificate checks are off, so the failure below comes from the malformed handshake itself.
  tls.tls.skip_cert_verify = true;
  out = against(tls, "this is not TLS\r\n");
  EXPECT_TRUE(out.connect_error.starts_with("TLS handshake with the node failed")) << out.connect_error;

  // The peer stays silent for 5 seconds, far beyond the 300 ms limit passed here, so only that
  // limit can end the handshake.
  out = against(tls, "", /*hang=*/true, std::chrono::milliseconds(300));
  EXPECT_EQ(out.connect_error, "proxy handshake timed out");
}

// A server that takes the request and never answers (as Shadowsocks servers
// do with a wrong password): a read raced against a timer must give way when
// the timer wins, instead of holding the race until the server gives up.
TEST(HostilePeer, ATimerRacedAgainstAReadOfASilentServerWins) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket held(io);
  // `held` lives until the test ends and keeps the connection open. If it closed earlier, the read
  // would finish with an end of stream and could win the race.
  acceptor.async_accept(held, [](std::error_code) {});
  ProxyOptions options = node(Kind::shadowsocks);
  options.server = "127.0.0.1";
  options.port = acceptor.local_endpoint().port();
  bool timer_won = false;
  std::chrono::steady_clock::duration took{};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        asio::ip::tcp::socket socket(io);
        co_await socket.async_connect(acceptor.local_endpoint(), kTuple);
        const Target target{"127.0.0.1", 9};
        ConnectResult r = co_await connect(std::move(socket), options, target, asio::use_awaitable);
        if (!r) co_return;
        std::array<std::uint8_t, 64> buffer{};
        asio::steady_timer timer(io, std::chrono::milliseconds(200));
        const auto started = std::chrono::steady_clock::now();
        // The first operation to finish wins, and index 1 is the timer. The operator cancels the
        // loser but still waits for it to complete, so the stream's read has to respond to
        // cancellation.
        auto outcome = co_await (read_some(**r, asio::buffer(buffer), kTuple) || timer.async_wait(kTuple));
        took = std::chrono::steady_clock::now() - started;
        timer_won = outcome.index() == 1;
      },
      asio::detached);
  io.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(timer_won);
  // `took` stays zero if the race never completes, so this bound means something only together
  // with `timer_won`.
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(HostilePeer, OptionsThatCannotBeSpokenFailBeforeAnyByteIsSent) {
  ProxyOptions bad = node(Kind::shadowsocks);
  bad.cipher = "rc4-md5";
  // The peer replies with nothing, so the message can only come from the client's own check of its
  // options during `connect`.
  EXPECT_EQ(against(bad, "").connect_error, "unsupported Shadowsocks cipher: rc4-md5");
  ProxyOptions uuid = node(Kind::vless);
  uuid.uuid = "not-a-uuid";
  EXPECT_EQ(against(uuid, "").connect_error, "invalid uuid");
}

}  // namespace
}  // namespace orvalo::protocols
