/*
 * Sends an HTTP GET through an outbound and turns the elapsed time into whole milliseconds.
 * measure_delay puts a deadline around timed_requests, which dials, writes the request, reads the
 * head and lets inspect decide whether the connection can carry a second exchange. A failure in
 * the dial, the first write or the first head is an error; a failure after that falls back to the
 * first figure, dial time included. latency_url supplies the URL through parse_test_url. Nothing
 * is kept between calls.
 */
#include "session/latency.h"

#include "inbound/proxy_handlers.h"
#include "outbound/stream_util.h"

#include <algorithm>
#include <cstdlib>

namespace orvalo::helper {
namespace {

constexpr const char* kDefaultTestUrl = "http://www.gstatic.com/generate_204";

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: passing a negative char to std::tolower is undefined.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct ResponseInfo {
  bool keep_alive = false;
  std::optional<std::size_t> content_length;
};

// Fills `info` (an out-parameter: GCC 12 with -fsanitize=thread fails on a
// returned struct here inside the coroutine).
void inspect(const std::string& head, ResponseInfo& info) {
  // Header names are case-insensitive, so the head is lowered once. The "\r\n" in each search pins
  // the match to the start of a line.
  std::string text = lower(head);
  info.keep_alive = text.starts_with("http/1.1") && text.find("\r\nconnection: close") == std::string::npos;
  // In "http/1.1 204 ..." the status code starts at offset 9, hence at least 12 characters. These
  // two statuses have no body, so the length is 0 without a header saying so.
  if (text.size() >= 12 && (text.substr(9, 3) == "204" || text.substr(9, 3) == "304")) {
    info.content_length = 0;
  }
  if (auto at = text.find("\r\ncontent-length:"); at != std::string::npos) {
    // 17 is the length of "\r\ncontent-length:"; strtoull skips the space and stops at the line
    // end.
    info.content_length = std::strtoull(text.c_str() + at + 17, nullptr, 10);
  }
  if (text.find("\r\ntransfer-encoding:") != std::string::npos) {
    // A transfer-encoded body has no length known in advance, so timed_requests settles for the
    // first figure.
    info.content_length.reset();
  }
}

asio::awaitable<std::expected<unsigned, std::string>> timed_requests(Outbound& outbound,
                                                                     TestUrl url,
                                                                     DialContext context) {
  using Clock = std::chrono::steady_clock;
  auto begin = Clock::now();
  Destination destination{url.host, url.port};  // a named value: see dial_tcp
  auto dialed = co_await outbound.dial(destination, context);
  if (!dialed) {
    co_return std::unexpected(dialed.error());
  }
  StreamPtr stream = std::move(*dialed);
  std::string host = url.port == 80 ? url.host : url.host + ":" + std::to_string(url.port);
  std::string request = "GET " + url.path + " HTTP/1.1\r\nHost: " + host +
                        "\r\nUser-Agent: orvalo-core-helper\r\nAccept: */*\r\n\r\n";
  std::string rest;
  if ((co_await stream->write_all(asio::buffer(request))).error) {
    co_return std::unexpected(std::string("connection closed"));
  }
  auto head = co_await read_http_head(*stream, rest, 16384);
  if (!head) {
    stream->close();
    co_return std::unexpected(head.error());
  }
  auto first = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
  ResponseInfo info;
  inspect(*head, info);
  if (info.keep_alive && info.content_length && *info.content_length <= 1024 * 1024) {
    // Drain the first body, then time a second request on the warm path.
    std::size_t remaining = *info.content_length - std::min(*info.content_length, rest.size());
    rest.erase(0, std::min(*info.content_length, rest.size()));
    // The extra byte keeps the buffer non-empty when nothing remains.
    std::vector<char> sink(std::min<std::size_t>(remaining, 65536) + 1);
    bool drained = true;
    while (remaining > 0) {
      auto read = co_await stream->read_some(asio::buffer(sink.data(), std::min(remaining, sink.size())));
      if (read.error || read.bytes == 0) {
        drained = false;
        break;
      }
      remaining -= read.bytes;
    }
    // Leftover bytes would be taken for the start of the second response.
    if (drained && rest.empty()) {
      auto second_begin = Clock::now();
      if (!(co_await stream->write_all(asio::buffer(request))).error) {
        auto second = co_await read_http_head(*stream, rest, 16384);
        if (second) {
          stream->close();
          auto elapsed =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second_begin);
          // A reply under one millisecond counts as 1, so 0 is never returned.
          co_return static_cast<unsigned>(std::max<long long>(1, elapsed.count()));
        }
      }
    }
  }
  stream->close();
  co_return static_cast<unsigned>(std::max<long long>(1, first.count()));
}

}  // namespace

std::optional<TestUrl> parse_test_url(std::string_view url) {
  if (lower(url.substr(0, 7)) != "http://") {
    return std::nullopt;
  }
  auto rest = url.substr(7);
  auto slash = rest.find_first_of("/?");
  TestUrl parsed;
  auto destination = split_authority(rest.substr(0, slash), 80);
  if (destination.host.empty() || destination.port == 0) {
    return std::nullopt;
  }
  parsed.host = destination.host;
  parsed.port = destination.port;
  parsed.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (parsed.path.front() == '?') {
    parsed.path = "/" + parsed.path;
  }
  return parsed;
}

TestUrl latency_url() {
  if (const char* value = std::getenv("ORVALO_LATENCY_URL"); value != nullptr) {
    if (auto parsed = parse_test_url(value)) {
      return *parsed;
    }
  }
  // Reached when the variable is unset or does not parse. The dereference relies on the constant
  // being a valid http URL.
  return *parse_test_url(kDefaultTestUrl);
}

asio::awaitable<std::expected<unsigned, std::string>> measure_delay(Outbound& outbound,
                                                                    TestUrl url,
                                                                    DialContext context,
                                                                    std::chrono::milliseconds limit) {
  context.timeout = limit;
  co_return co_await with_deadline(timed_requests(outbound, std::move(url), context), limit);
}

}  // namespace orvalo::helper
