// A scripted HTTP/1.1 server on loopback for tests, over TLS or plain TCP.
//
// The server binds 127.0.0.1 (or ::1) on port 0, so every test gets its own
// free port, and serves each connection on its own thread until it is
// destroyed. Each request is answered once and the connection closed
// ("Connection: close"); request bodies with Content-Length are read.
//
// Routes map an exact path (the request target without its query) to a fixed
// `Response` or to a handler; unknown paths answer 404. A `Response` can be a
// redirect, carry any headers, and send its body slowly (in pieces with a
// pause between them, or after a delay before the status line), which is how
// tests reach time limits and partial reads.
//
// TLS servers present a certificate issued by the given `TestCa` for
// localhost, 127.0.0.1 and ::1; clients trust it through the CA's file.
//
// Threads: `route`, `requests` and the accessors may be called from any
// thread while the server runs; handlers run on connection threads. The
// destructor stops accepting, wakes slow senders and joins every thread. The
// process ignores SIGPIPE while a server exists, since a client may hang up in
// the middle of a body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/test_ca.h"

namespace orvalo::testing {

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without the query
  std::vector<Header> headers;
  std::string body;
  std::string peer;  // the client's numeric address, without the port
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // Sends the body in pieces of this many bytes (0: all at once) with
  // `chunk_delay` between pieces.
  std::size_t chunk_size = 0;
  std::chrono::milliseconds chunk_delay{0};
  // Waits this long before sending anything.
  std::chrono::milliseconds header_delay{0};
  // False: no Content-Length; the body ends when the connection closes.
  bool content_length = true;
  // Overrides the Content-Length value (to announce more than is sent).
  std::optional<std::size_t> announced_length;

  static Response text(std::string body, int status = 200);
  static Response redirect(std::string location, int status = 302);
};

class LoopbackServer {
 public:
  using Handler = std::function<Response(const Request&)>;

  // Aborts the test program when the socket or TLS set-up fails.
  // The certificate names `dns_names` and `ip_addresses` (a test that needs
  // a non-loopback name for a local server adds it here).
  static std::unique_ptr<LoopbackServer> https(
      const TestCa& ca, bool ipv6 = false,
      const std::vector<std::string>& dns_names = {"localhost"},
      const std::vector<std::string>& ip_addresses = {"127.0.0.1", "::1"});
  static std::unique_ptr<LoopbackServer> http(bool ipv6 = false);
  // A TLS server on another local IPv4 address, for tests that run in a
  // network namespace of their own where such an address exists; origin()
  // names that address.
  static std::unique_ptr<LoopbackServer> https_at(const TestCa& ca, const std::string& ipv4_address,
                                                  const std::vector<std::string>& dns_names,
                                                  const std::vector<std::string>& ip_addresses);

  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:PORT" (or "http://", or "[::1]").
  std::string origin() const;
  // origin() + path; `path` starts with '/'.
  std::string url(std::string_view path) const;

  void route(std::string path, Response response);
  void route(std::string path, Handler handler);

  // Every request received so far, in arrival order.
  std::vector<Request> requests() const;
  std::size_t request_count() const;

 private:
  struct State;
  explicit LoopbackServer(std::unique_ptr<State> state);
  static std::unique_ptr<LoopbackServer> start_tls(std::unique_ptr<State> state, const TestCa& ca,
                                                   const std::vector<std::string>& dns_names,
                                                   const std::vector<std::string>& ip_addresses);
  std::unique_ptr<State> state_;
};

}  // namespace orvalo::testing
