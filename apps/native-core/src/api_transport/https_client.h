// The transport's HTTPS client on libcurl: one immutable configuration that
// any number of threads may send through at the same time.
//
// Every client ignores the system and environment proxy settings (it goes
// directly, or through exactly the proxy it was built with), never follows
// redirects (a 3xx answer is returned as it is), speaks only http and https,
// verifies certificates against the system store plus the extra trust anchors
// of `ORVALO_EXTRA_CA_FILE` (trust.h), and bounds every request by a total
// time limit: the client's own, or a shorter one given per request.
//
// Headers are sent exactly as given: the client adds no Content-Type or
// Expect header of its own, and refuses (before anything is sent) a header
// name that is not an HTTP token or a value holding a line break or another
// control character, so a caller cannot inject header lines. Response bodies
// are read at most up to a caller's cap plus one byte; the read stops there.
//
// Thread-safe: `send` creates its own libcurl handle per call. The requests
// of one client share its connection, TLS session and name caches (behind
// the client's own locks), so a panel's keep-alive connection is reused.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalo::api_transport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An HTTP proxy that every request goes through, with basic authentication.
struct ProxyEndpoint {
  std::string host;  // an IP address
  std::uint16_t port = 0;
  std::string user;
  std::string password;
};

struct ClientOptions {
  // The total limit of each request, connection set-up included.
  std::chrono::milliseconds request_limit{20000};
  std::optional<ProxyEndpoint> proxy;
};

struct OutgoingRequest {
  std::string method;  // sent as given (GET, POST, HEAD, ...)
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  // A shorter total limit for this request.
  std::optional<std::chrono::milliseconds> limit;
  // The answer's body is read up to this many bytes; one more byte ends the
  // read and marks the answer `oversized`.
  std::size_t max_body = 0;
};

struct IncomingResponse {
  std::uint16_t status = 0;
  // The final answer's header lines in arrival order (names as sent).
  HeaderList headers;
  std::string body;
  bool oversized = false;
};

// Why no complete answer arrived.
struct SendFailure {
  bool timed_out = false;  // the total time limit ran out
  // The status line and headers had arrived when the failure happened (the
  // body could not be read); nullopt when there was no response at all.
  std::optional<std::uint16_t> status;
};

class HttpsClient {
 public:
  // The error is a short reason (libcurl could not be set up, the extra
  // trust file cannot be read); callers map it to their own code.
  static std::expected<std::shared_ptr<const HttpsClient>, std::string> build(
      ClientOptions options);

  std::expected<IncomingResponse, SendFailure> send(const OutgoingRequest& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  struct Shared;
  HttpsClient(ClientOptions options, std::string extra_trust, std::shared_ptr<Shared> shared)
      : options_(std::move(options)),
        extra_trust_(std::move(extra_trust)),
        shared_(std::move(shared)) {}

  ClientOptions options_;
  // PEM certificates added to the system store; empty for none.
  std::string extra_trust_;
  // The caches all requests of this client share.
  std::shared_ptr<Shared> shared_;
};

// True when `name` is a non-empty HTTP token and `value` holds only visible
// characters, spaces, tabs and bytes from 0x80 up (no CR, LF, NUL or other
// controls).
bool is_valid_header(std::string_view name, std::string_view value);

}  // namespace orvalo::api_transport
