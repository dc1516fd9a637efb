// Bulk throughput through this library's protocol streams to the Debian
// peers on loopback, against reference paths in the same run: ss-local of
// shadowsocks-libev (SOCKS5) to the same ss-server for Shadowsocks, and the
// plain TCP transfer for Trojan, VMess and VLESS. Each path echoes the same
// amount through an echo server (upload and download at once); the best of
// three runs is printed with the ratio to its reference.
//
// Two forms of our side: the library in this process ("ours"), and the real
// helper binary ("helper"), reached over SOCKS5 like ss-local, with the node
// selected in its configuration; the helper rows are the like-for-like
// comparison with ss-local (both have the same local hop).
//
// Usage: protocols_bench [MiB per run]   (default 128)
// ORVALO_HELPER=path overrides the helper binary built with the project.
// BENCH_ONLY=ss|trojan|v2ray runs one family; BENCH_WRITE_KIB sets the size of
// our writes (default 256).
#include "../tests/peer_support.h"
#include "protocols/connect.h"

#include <asio/experimental/as_tuple.hpp>
#include <nlohmann/json.hpp>

#include <sys/un.h>

#include <cstdio>
#include <functional>
#include <random>
#include <map>
#include <optional>

using namespace orvalo::protocols;
using namespace orvalo::protocols::testing_support;

namespace {

// With this token an awaited operation returns its error code in a tuple instead of throwing, so
// the coroutines below unpack it with a structured binding and leave by co_return or break.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
// Payload of one run in bytes: 128u << 20 is 134217728. main may replace it before the first run;
// after that the writer threads and coroutines only read it, so they need no lock.
std::size_t g_bytes = 128u << 20;

using Clock = std::chrono::steady_clock;

// Returns a blocking socket connected to the loopback port, or -1 if the connection fails. The
// caller takes ownership of the descriptor.
int tcp_connect(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Writes g_bytes on one thread while reading them back on this one.
std::optional<double> blocking_echo(int fd) {
  // Accepts the -1 of tcp_connect as a failed run. From here on this function owns fd and closes
  // it once the transfer is over.
  if (fd < 0) return std::nullopt;
  const auto start = Clock::now();
  // Writing needs its own thread because the peer echoes while we send. If one thread wrote
  // everything before reading, the socket buffers would fill in both directions and both ends
  // would wait for each other.
  std::thread writer([fd] {
    std::vector<char> chunk(256 * 1024, 'b');
    for (std::size_t sent = 0; sent < g_bytes;) {
      // write may take fewer bytes than offered, so progress follows its return value. The
      // std::min trims the last piece so that exactly g_bytes go out.
      const ssize_t n = write(fd, chunk.data(), std::min(chunk.size(), g_bytes - sent));
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  });
  std::vector<char> buffer(256 * 1024);
  std::size_t received = 0;
  while (received < g_bytes) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  // Join before closing: the writer still uses the descriptor number, which the system could hand
  // to another socket as soon as it is closed.
  writer.join();
  close(fd);
  // A connection that ended early gives no time at all, since a rate worked out from a partial
  // echo would look too fast.
  if (received < g_bytes) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<double> plain(std::uint16_t echo_port) { return blocking_echo(tcp_connect(echo_port)); }

// Negotiates SOCKS5 by hand, then measures the tunnel with the same blocking loop as the plain
// path. The clock starts inside blocking_echo, so the negotiation is not part of the time.
std::optional<double> via_socks(std::uint16_t socks_port, std::uint16_t echo_port) {
  const int fd = tcp_connect(socks_port);
  if (fd < 0) return std::nullopt;
  // Greeting: version 5, one method offered, method 0 (no authentication). The server answers with
  // two bytes.
  const unsigned char hello[] = {5, 1, 0};
  unsigned char answer[16];
  if (write(fd, hello, 3) != 3 || read(fd, answer, 2) != 2) return std::nullopt;
  const unsigned char request[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<unsigned char>(echo_port >> 8),
                                   static_cast<unsigned char>(echo_port & 0xFF)};
  // A reply with an IPv4 address is 10 bytes: 4 of header, 4 of address, 2 of port. Its second
  // byte is the result code, where 0 means connected. Reading no more than these 10 leaves the
  // echoed payload for blocking_echo.
  if (write(fd, request, sizeof request) != sizeof request || read(fd, answer, 10) != 10 || answer[1] != 0) {
    return std::nullopt;
  }
  return blocking_echo(fd);
}

// Runs one echo through the library on a private io_context driven by this thread. The result
// stays empty unless all g_bytes come back, so a failed connection, a stream error and the time
// limit look the same to the caller.
std::optional<double> ours(const ProxyOptions& options, std::uint16_t echo_port) {
  asio::io_context io;
  std::optional<double> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket socket(io);
        // Connects to loopback at options.port; options.server is not used for this dial, because
        // the library expects a socket already connected to the node's server.
        auto [ec] = co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), options.port}, kTuple);
        if (ec) co_return;
        socket.set_option(asio::ip::tcp::no_delay(true));
        // The clock starts after the TCP connection but before the protocol handshake, so unlike
        // the SOCKS path this time includes setting up the node protocol.
        const auto start = Clock::now();
        // A named local, because connect keeps references to the options and the target until the
        // operation is started; this one lives in the coroutine frame across the co_await.
        const Target target{"127.0.0.1", echo_port};
        ConnectResult r = co_await connect(std::move(socket), options, target, asio::use_awaitable);
        if (!r) {
          std::fprintf(stderr, "connect failed: %s\n", r.error().c_str());
          co_return;
        }
        // Shared because two coroutines use the stream. The writer holds its own reference, so the
        // stream outlives a pending write even when the reader finishes first.
        std::shared_ptr<Stream> stream = std::move(*r);
        // The upload runs as a second coroutine on the same io_context, so reads and writes
        // interleave on one thread with at most one of each outstanding, as Stream requires.
        asio::co_spawn(
            io,
            [stream]() -> asio::awaitable<void> {
              const char* piece = std::getenv("BENCH_WRITE_KIB");
              // Sets the size of each write handed to the stream: a value of 16 gives 16384-byte
              // writes, and the last one is cut to what remains of g_bytes.
              std::vector<char> chunk((piece ? std::stoul(piece) : 256) * 1024, 'b');
              for (std::size_t sent = 0; sent < g_bytes;) {
                const std::size_t n = std::min(chunk.size(), g_bytes - sent);
                auto [wec, w] = co_await write_all(*stream, asio::buffer(chunk.data(), n), kTuple);
                if (wec) co_return;
                // Adding n is exact, because write_all reports success only after the whole piece
                // has been written.
                sent += n;
              }
            },
            asio::detached);
        std::vector<char> buffer(256 * 1024);
        std::size_t received = 0;
        while (received < g_bytes) {
          auto [rec, n] = co_await read_some(*stream, asio::buffer(buffer), kTuple);
          if (rec) break;
          received += n;
        }
        // Closing makes a write that is still outstanding finish with an error, so the writer
        // coroutine ends and the io_context can run out of work.
        stream->close();
        if (received == g_bytes) result = std::chrono::duration<double>(Clock::now() - start).count();
      },
      asio::detached);
  // Returns as soon as no work is left, or after 120 seconds if the transfer stalls; in that case
  // result is still empty.
  io.run_for(std::chrono::seconds(120));
  return result;
}

// Keeps the shortest time, the run least disturbed by other load. One failed run fails the whole
// path, so a printed figure means that all three runs completed.
std::optional<double> best_of_three(const std::function<std::optional<double>()>& run) {
  std::optional<double> best;
  for (int i = 0; i < 3; ++i) {
    const auto t = run();
    if (!t) return std::nullopt;
    if (!best || *t < *best) best = t;
  }
  return best;
}

// The helper binary in --user mode with `config`; its mixed port, or 0.
struct HelperProcess {
  std::unique_ptr<PeerProcess> process;
  int control = -1;
  std::uint16_t port = 0;
  // The destructor body runs before the members are destroyed, so the control connection is closed
  // before the PeerProcess goes away.
  ~HelperProcess() {
    if (control >= 0) close(control);
  }
};

// Returns 32 random hex digits, used for a socket path that does not collide with another run and
// for the token of the start request.
std::string hex32() {
  std::random_device random;
  std::string out;
  for (int i = 0; i < 32; ++i) out.push_back("0123456789abcdef"[random() % 16]);
  return out;
}

std::string control_request(int fd, const nlohmann::json& request) {
  // Requests and answers are one JSON text per line. dump() escapes newlines inside strings, so
  // the one appended here is the only one and marks the end.
  const std::string line = request.dump() + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
  std::string answer;
  // The answer is read byte by byte to stop exactly at its newline. An error, a closed connection
  // or the receive time limit also ends the loop, and the caller then gets whatever has arrived,
  // possibly nothing.
  char c = 0;
  while (recv(fd, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
  return answer;
}

// Launches the helper, waits for its control socket and sends the start request. Failure is not
// returned: helper.port simply stays 0, which main checks.
void start_helper(HelperProcess& helper, const std::string& path, const TempDir& dir, const nlohmann::json& config,
                  const std::string& node) {
  // The path must fit in sun_path, 108 bytes on Linux. For user 1000 it has 18 + 4 + 1 + 32 + 5 =
  // 60 characters.
  const std::string socket_path = "/tmp/orvalo-probe-" + std::to_string(getuid()) + "-" + hex32() + ".sock";
  const std::string token = hex32();
  helper.process = std::make_unique<PeerProcess>(
      std::vector<std::string>{path, std::to_string(getuid()), socket_path, token, "--user"}, dir.file("helper.log"));
  for (int i = 0; i < 200 && helper.control < 0; ++i) {  // 5 s at most
    // The helper needs time to create its socket, so connecting is retried every 25 ms, up to 200
    // times. Each attempt uses a new descriptor, as one whose connect failed should not be reused.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the structure was zeroed above, so the
    // path stays terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      helper.control = fd;
    } else {
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  if (helper.control < 0) return;
  // Limits each receive on the control socket to 10 seconds, so a silent helper cannot block the
  // benchmark for good.
  timeval limit{10, 0};
  setsockopt(helper.control, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // The configuration travels as a string holding JSON text, not as a nested object. The group
  // name must match the one main puts in the configuration.
  const nlohmann::json start = {{"op", "start"}, {"token", token}, {"group", "Bench"}, {"node", node},
                                {"mode", "rule"}, {"tun", false}, {"system_proxy", false},
                                {"settings", nlohmann::json::object()}, {"config", config.dump()}};
  // With exceptions turned off, an empty or cut-off answer parses to a discarded value, which is
  // not an object, and the port stays 0.
  const auto answer = nlohmann::json::parse(control_request(helper.control, start), nullptr, false);
  if (answer.is_object() && answer.contains("port")) helper.port = answer["port"].get<std::uint16_t>();
}

// Switches the Bench group to another node. Only a JSON object without an "error" key counts as
// success, so a missing answer is a failure too.
bool select_node(HelperProcess& helper, const std::string& node) {
  const auto answer = nlohmann::json::parse(
      control_request(helper.control, {{"op", "select"}, {"group", "Bench"}, {"node", node}}), nullptr, false);
  return answer.is_object() && !answer.contains("error");
}

// The argument is a family name, not a file path. The filter matches by substring, so
// BENCH_ONLY=ray selects v2ray; with the variable unset every family runs.
bool wanted(const char* path) {
  const char* only = std::getenv("BENCH_ONLY");
  return only == nullptr || std::string(path).find(only) != std::string::npos;
}

void print(const char* name, std::optional<double> seconds, std::optional<double> reference, const char* against) {
  if (!seconds) {
    std::printf("%-34s failed\n", name);
    return;
  }
  // Both paths move the same number of bytes, so the ratio of speeds is the inverse ratio of
  // times. 128 MiB in 0.5 s prints 256.0 MiB/s, and against a reference of 0.4 s it prints 0.80x.
  const double mib_s = static_cast<double>(g_bytes) / (1 << 20) / *seconds;
  if (reference) {
    std::printf("%-34s %9.1f MiB/s   %.2fx %s\n", name, mib_s, *reference / *seconds, against);
  } else {
    std::printf("%-34s %9.1f MiB/s\n", name, mib_s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_bytes = static_cast<std::size_t>(std::stoul(argv[1])) << 20;
  // Locals are destroyed in reverse order, so the peers in kept go before the echo server and the
  // directory that holds their configuration and logs.
  TempDir dir;
  EchoServer echo;
  // Nodes for the helper rows: (name, Clash entry, reference seconds, reference name).
  struct HelperRow {
    std::string name;
    nlohmann::json entry;
    std::optional<double> reference;
    std::string against;
  };
  std::vector<HelperRow> helper_rows;
  std::vector<std::unique_ptr<PeerProcess>> kept;  // peers the helper rows still need
  std::printf("echoing %zu MiB per run through each path, best of 3\n", g_bytes >> 20);
  // Measured first because the Trojan, VMess and VLESS rows, and ss-local itself, are compared
  // with it.
  const auto plain_time = best_of_three([&] { return plain(echo.port()); });
  print("plain TCP", plain_time, std::nullopt, "");

  const std::string ss_server = find_binary("ss-server");
  const std::string ss_local = find_binary("ss-local");
  if (!ss_server.empty() && !ss_local.empty() && wanted("ss")) {
    for (const char* cipher : {"aes-128-gcm", "chacha20-ietf-poly1305"}) {
      const std::uint16_t server_port = free_port();
      const std::uint16_t local_port = free_port();
      kept.push_back(std::make_unique<PeerProcess>(
          std::vector<std::string>{ss_server, "-s", "127.0.0.1", "-p", std::to_string(server_port), "-k", "bench",
                                   "-m", cipher},
          dir.file(std::string("ss-server-") + cipher + ".log")));
      // The reference stays valid when kept grows, since the vector moves the pointers and not the
      // processes. The server must outlast this iteration for the helper rows, while ss-local is
      // dropped at its end.
      PeerProcess& server = *kept.back();
      PeerProcess local({ss_local, "-s", "127.0.0.1", "-p", std::to_string(server_port), "-b", "127.0.0.1", "-l",
                         std::to_string(local_port), "-k", "bench", "-m", cipher},
                        dir.file(std::string("ss-local-") + cipher + ".log"));
      // If either peer does not come up, this cipher is skipped whole, with no rows printed and no
      // helper row queued.
      if (!server.wait_listening({server_port}) || !local.wait_listening({local_port})) continue;
      // This time is the base for our own row and is stored in the helper row, so all three
      // compare the same ss-server process.
      const auto reference = best_of_three([&] { return via_socks(local_port, echo.port()); });
      print((std::string("ss-local ") + cipher).c_str(), reference, plain_time, "plain");
      ProxyOptions o;
      o.kind = Kind::shadowsocks;
      o.server = "127.0.0.1";
      o.port = server_port;
      o.cipher = cipher;
      o.password = "bench";
      print((std::string("ours ss ") + cipher).c_str(), best_of_three([&] { return ours(o, echo.port()); }), reference,
            "ss-local");
      helper_rows.push_back({std::string("helper ss ") + cipher,
                             {{"name", std::string("ss-") + cipher}, {"type", "ss"}, {"server", "127.0.0.1"},
                              {"port", server_port}, {"cipher", cipher}, {"password", "bench"}},
                             reference, "ss-local"});
    }
  }

  // make_certificate comes last in the condition, so it runs only when the binary exists and the
  // family is wanted.
  if (const std::string trojan = find_binary("trojan"); !trojan.empty() && wanted("trojan") && make_certificate(dir)) {
    const std::uint16_t port = free_port();
    const nlohmann::json config = {{"run_type", "server"}, {"local_addr", "127.0.0.1"}, {"local_port", port},
                                   {"remote_addr", "127.0.0.1"}, {"remote_port", free_port()},
                                   {"password", {"bench"}}, {"log_level", 2},
                                   {"ssl", {{"cert", dir.file("cert.pem")}, {"key", dir.file("key.pem")}}}};
    kept.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{trojan, "-c", dir.write("trojan.json", config.dump())},
                                                 dir.file("trojan.log")));
    if (kept.back()->wait_listening({port})) {
      ProxyOptions o;
      o.kind = Kind::trojan;
      o.server = "127.0.0.1";
      o.port = port;
      o.password = "bench";
      o.tls.enabled = true;
      // The peer presents the certificate made for this run, so verification is turned off here,
      // and by skip-cert-verify in the helper's entry.
      o.tls.skip_cert_verify = true;
      print("ours trojan (TLS)", best_of_three([&] { return ours(o, echo.port()); }), plain_time, "plain");
      helper_rows.push_back({"helper trojan (TLS)",
                             {{"name", "trojan"}, {"type", "trojan"}, {"server", "127.0.0.1"}, {"port", port},
                              {"password", "bench"}, {"skip-cert-verify", true}},
                             plain_time, "plain"});
    }
  }

  if (const std::string v2ray = find_binary("v2ray"); !v2ray.empty() && wanted("v2ray")) {
    const std::uint16_t vmess_port = free_port();
    const std::uint16_t vless_port = free_port();
    // Brace depth decides the JSON shape: a list made only of string-keyed pairs becomes an
    // object, and one more level makes an array. The outbounds value, for instance, becomes
    // [{"protocol":"freedom"}].
    const nlohmann::json config = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
         {{{"listen", "127.0.0.1"}, {"port", vmess_port}, {"protocol", "vmess"},
           {"settings", {{"clients", {{{"id", kUuid}, {"alterId", 0}}}}}}},
          {{"listen", "127.0.0.1"}, {"port", vless_port}, {"protocol", "vless"},
           {"settings", {{"clients", {{{"id", kUuid}}}}, {"decryption", "none"}}}}}},
        {"outbounds", {{{"protocol", "freedom"}}}}};
    // One v2ray process serves both protocols on separate ports, so both must be listening before
    // either is measured.
    kept.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{v2ray, "-config", dir.write("v2ray.json", config.dump())},
                                                 dir.file("v2ray.log")));
    if (kept.back()->wait_listening({vmess_port, vless_port})) {
      ProxyOptions o;
      o.server = "127.0.0.1";
      o.uuid = kUuid;
      o.kind = Kind::vmess;
      o.port = vmess_port;
      o.cipher = "aes-128-gcm";
      print("ours vmess aes-128-gcm", best_of_three([&] { return ours(o, echo.port()); }), plain_time, "plain");
      // The same options are reused with only the kind and port changed; server and uuid are the
      // same for both inbounds.
      o.kind = Kind::vless;
      o.port = vless_port;
      print("ours vless", best_of_three([&] { return ours(o, echo.port()); }), plain_time, "plain");
      helper_rows.push_back({"helper vmess aes-128-gcm",
                             {{"name", "vmess"}, {"type", "vmess"}, {"server", "127.0.0.1"}, {"port", vmess_port},
                              {"uuid", kUuid}, {"alterId", 0}, {"cipher", "aes-128-gcm"}},
                             plain_time, "plain"});
      helper_rows.push_back({"helper vless",
                             {{"name", "vless"}, {"type", "vless"}, {"server", "127.0.0.1"}, {"port", vless_port},
                              {"uuid", kUuid}},
                             plain_time, "plain"});
    }
  }

  std::string helper_path;
  if (const char* forced = std::getenv("ORVALO_HELPER")) helper_path = forced;
#ifdef ORVALO_HELPER_PATH
  // The path built into the program is used only when the environment gave none.
  if (helper_path.empty()) helper_path = ORVALO_HELPER_PATH;
#endif
  // Without queued rows or an executable helper this part is skipped silently.
  if (!helper_rows.empty() && !helper_path.empty() && access(helper_path.c_str(), X_OK) == 0) {
    nlohmann::json proxies = nlohmann::json::array();
    nlohmann::json names = nlohmann::json::array();
    for (const auto& row : helper_rows) {
      proxies.push_back(row.entry);
      names.push_back(row.entry["name"]);
    }
    // A single rule sends every connection to the Bench group, so the node selected there decides
    // which path a run measures.
    const nlohmann::json config = {{"proxies", proxies},
                                   {"proxy-groups", {{{"name", "Bench"}, {"type", "select"}, {"proxies", names}}}},
                                   {"rules", {"MATCH,Bench"}}};
    HelperProcess helper;
    // Starts on the first node; the list is not empty here, so names[0] exists.
    start_helper(helper, helper_path, dir, config, names[0].get<std::string>());
    if (helper.port == 0) {
      std::printf("helper did not start: %s\n", helper.process ? helper.process->log().c_str() : "");
    }
    // One helper process serves all rows. The node is switched before each row, and every run then
    // opens a new SOCKS connection.
    for (const auto& row : helper_rows) {
      if (helper.port == 0) break;
      // A refused selection is printed as failed instead of measuring whichever node was selected
      // before.
      if (!select_node(helper, row.entry["name"].get<std::string>())) {
        print(row.name.c_str(), std::nullopt, std::nullopt, "");
        continue;
      }
      print(row.name.c_str(), best_of_three([&] { return via_socks(helper.port, echo.port()); }), row.reference,
            row.against.c_str());
    }
  }
  return 0;
}
