// Latency tests: an HTTP GET of the test URL through one outbound, timed the
// "unified" way: the first request opens the path (TCP, node handshakes), a
// second request on the same connection is the one timed, so the figure is
// the round trip through the node and not the setup. When the server will
// not keep the connection, the first request's time is the figure.
// The URL is ours: ORVALO_LATENCY_URL, else a public 204 endpoint; plain
// http:// only. Threads: the io_context thread.
#pragma once

#include "outbound/outbound.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace orvalo::helper {

struct TestUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path = "/";
};

std::optional<TestUrl> parse_test_url(std::string_view url);
TestUrl latency_url();

// Milliseconds, or a short reason; the whole test stays within `limit`.
asio::awaitable<std::expected<unsigned, std::string>> measure_delay(Outbound& outbound,
                                                                    TestUrl url,
                                                                    DialContext context,
                                                                    std::chrono::milliseconds limit);

}  // namespace orvalo::helper
