// Fuzz entry points for the helper's readers of its client's input: the
// control channel's request lines (the start request's configuration and
// settings above all) and the mixed listener's HTTP and SOCKS5 requests.
//
// The listener entries run one real MixedInbound on 127.0.0.1 (an ephemeral
// port, its own io_context thread, kept for the life of the process) behind
// a dispatcher that records and refuses every connection, and send each
// input as one client's bytes. Each client exchange is bounded by a 10 s
// socket time limit. Call from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalo::fuzz {

// One control request line as the helper reads it: JSON, then the start
// request's `config` (load_config) and `settings` (parse_settings).
int helper_request_one(const std::uint8_t* data, std::size_t size);
// A runtime configuration text through load_config.
int helper_config_one(const std::uint8_t* data, std::size_t size);
// One HTTP proxy client. The first byte picks a listener with or without
// proxy credentials ("fuzz" / "secret").
int http_request_one(const std::uint8_t* data, std::size_t size);
// One SOCKS5 client (the version byte is added); the first byte picks the
// listener as above.
int socks5_request_one(const std::uint8_t* data, std::size_t size);

}  // namespace orvalo::fuzz
