// The gRPC transport against an independent HTTP/2 and gRPC implementation:
// Debian's python3-grpcio serving a "Tun" bidirectional stream that echoes
// every message, over h2c and over TLS. Skipped when the module is missing.
#include "grpc_stream.h"
#include "peer_support.h"
#include "protocols/options.h"
#include "tls_stream.h"

#include <asio/experimental/as_tuple.hpp>

#include <random>

namespace orvalo::protocols {
namespace {

using namespace testing_support;
// Makes awaited operations return their error as the first tuple element; plain `use_awaitable`
// would throw it out of the coroutine instead.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Arguments are plain port, certificate, key and TLS port, in the order the test passes them. The
// credentials call wants the key first, so argument 3 is opened before 2. No serializers are
// given, so messages stay raw bytes, and "svc" and "Tun" must match what the client asks for.
constexpr char kServer[] = R"(import sys, grpc
from concurrent import futures
def tun(messages, context):
    for message in messages:
        yield message
handler = grpc.method_handlers_generic_handler("svc", {"Tun": grpc.stream_stream_rpc_method_handler(tun)})
server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
server.add_generic_rpc_handlers((handler,))
server.add_insecure_port("127.0.0.1:" + sys.argv[1])
credentials = grpc.ssl_server_credentials([(open(sys.argv[3], "rb").read(), open(sys.argv[2], "rb").read())])
server.add_secure_port("127.0.0.1:" + sys.argv[4], credentials)
server.start()
server.wait_for_termination()
)";

// A non-zero status covers both a missing interpreter and a missing module, and either one leads
// to a skip.
bool grpc_module_present() {
  return std::system("/usr/bin/python3 -c 'import grpc' >/dev/null 2>&1") == 0;
}

class GrpcInterop : public testing::TestWithParam<bool> {};

TEST_P(GrpcInterop, EchoesThroughPythonGrpc) {
  if (!grpc_module_present()) GTEST_SKIP() << "python3-grpcio is not installed";
  const bool tls = GetParam();
  TempDir dir;
  // Needed for the h2c run as well, because the server script reads both files and opens both
  // ports every time.
  ASSERT_TRUE(make_certificate(dir));
  const std::uint16_t plain_port = free_port();
  const std::uint16_t tls_port = free_port();
  PeerProcess peer({"/usr/bin/python3", dir.write("server.py", kServer), std::to_string(plain_port),
                    dir.file("cert.pem"), dir.file("key.pem"), std::to_string(tls_port)},
                   dir.file("server.log"));
  ASSERT_TRUE(peer.wait_listening({plain_port, tls_port})) << peer.log();

  std::vector<std::uint8_t> payload(3 << 20);
  // A fixed seed gives the same payload on every run, and its irregular bytes reveal pieces that
  // are lost or swapped.
  std::mt19937 rng(1);
  for (auto& b : payload) b = static_cast<std::uint8_t>(rng());

  asio::io_context io;
  std::string error;
  std::vector<std::uint8_t> received;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket socket(io);
        auto [ec] = co_await socket.async_connect(
            {asio::ip::make_address("127.0.0.1"), tls ? tls_port : plain_port}, kTuple);
        if (ec) {
          error = ec.message();
          co_return;
        }
        std::unique_ptr<Stream> transport;
        if (tls) {
          TlsOptions options;
          options.enabled = true;
          options.server_name = "localhost";
          // The server's own certificate acts as the trust root, so verification stays switched on
          // in this test.
          options.ca_file = dir.file("cert.pem");
          // gRPC over TLS runs on HTTP/2, which both ends must agree on during the handshake.
          options.alpn = {"h2"};
          Stream* current = nullptr;
          // Turns the callback of `async_tls_connect` into an awaited pair. A null stream means
          // failure, and `reason` then holds the text.
          auto [stream, reason] = co_await asio::async_initiate<decltype(kTuple),
              void(std::unique_ptr<Stream>, std::string)>(
              [&](auto handler) {
                async_tls_connect(std::move(socket), options, "127.0.0.1", &current,
                                  [h = std::move(handler)](std::unique_ptr<Stream> s, std::string r) mutable {
                                    std::move(h)(std::move(s), std::move(r));
                                  });
              },
              kTuple);
          if (!stream) {
            error = reason;
            co_return;
          }
          transport = std::move(stream);
        } else {
          transport = make_tcp_stream(std::move(socket));
        }
        // Shared because the writer coroutine below keeps its own copy; the stream must outlive
        // whichever of the two finishes last.
        std::shared_ptr<Stream> grpc = make_grpc_stream(std::move(transport), "localhost", "svc", tls);
        // Writing runs beside reading. If all 3 MiB were written before the first read, the unread
        // echo would fill the flow-control windows and both sides would stop.
        asio::co_spawn(
            io,
            [grpc, &payload]() -> asio::awaitable<void> {
              // Writes of mixed sizes, larger than the flow-control windows.
              std::size_t at = 0;
              for (std::size_t size : {10ul, 70000ul, 1000ul, 600000ul}) {
                while (at < payload.size()) {
                  const std::size_t n = std::min(size, payload.size() - at);
                  auto [wec, w] = co_await write_all(*grpc, asio::buffer(payload.data() + at, n), kTuple);
                  if (wec) co_return;
                  at += n;
                  // The first three sizes are written once each, 71010 bytes in all. The last
                  // repeats until the payload is used up: five writes of 600000 and one of 74718.
                  if (size != 600000ul) break;
                }
              }
            },
            asio::detached);
        std::vector<std::uint8_t> buffer(50000);
        while (received.size() < payload.size()) {
          auto [rec, n] = co_await read_some(*grpc, asio::buffer(buffer), kTuple);
          if (rec) {
            error = "read: " + rec.message();
            break;
          }
          received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
        }
        // Closing here lets anything still pending on the stream finish, so the context can run
        // out of work before the limit.
        grpc->close();
      },
      asio::detached);
  io.run_for(std::chrono::seconds(30));
  EXPECT_EQ(error, "") << peer.log();
  // A stall leaves `error` empty, so this count is what exposes a run that was cut off by the time
  // limit.
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
}

INSTANTIATE_TEST_SUITE_P(Transports, GrpcInterop, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "tls" : "h2c"; });

}  // namespace
}  // namespace orvalo::protocols
