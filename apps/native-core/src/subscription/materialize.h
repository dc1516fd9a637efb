// Provider expansion: a self-contained subscription without proxy providers.
//
// The proxy core never fetches node lists on its own. `materialize` downloads
// every HTTP proxy provider a subscription names (at most 32, one after
// another, each with `download`'s limits), keeps the nodes its filter
// matches, appends them to the subscription's own `proxies`, and rewrites
// every group that draws on providers (`use`) or on all nodes
// (`include-all`, `include-all-proxies`, `include-all-providers`) into a plain
// group with an explicit member list. `proxy-providers` is removed; all other
// top-level keys survive for the configuration step to judge.
//
// `materialize_with` takes the fetch function in place of `download`, with
// the same contract (address in, text or user message out), for tests and
// benchmarks.
//
// Blocking (it downloads); call from a worker thread. Calls share nothing.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace orvalo::subscription {

using Fetch = std::function<std::expected<std::string, std::string>(std::string_view address)>;

inline constexpr std::size_t kMaxProviders = 32;

std::expected<std::string, std::string> materialize(std::string_view subscription);
std::expected<std::string, std::string> materialize_with(std::string_view subscription, const Fetch& fetch);

}  // namespace orvalo::subscription
