/*
 * Hands raw fuzz bytes as text to the subscription and share-link parsers and returns 0 whether or
 * not they accept them. Rejected input ends a run quietly, while a normalized output that fails
 * its second pass aborts the process, which libFuzzer records as a crash.
 */
#include "testing/fuzz/fuzz_entries.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "node_link/node_link.h"
#include "subscription/materialize.h"
#include "subscription/normalize.h"

namespace orvalo::fuzz {
namespace {

std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] void broken(const char* property) {
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

constexpr const char* kProviderList = R"(proxies:
  - {name: HK 1, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}
  - {name: JP 1, type: vmess, server: b, port: 2, uuid: u}
  - {name: US 1, type: trojan, server: c, port: 3, password: q}
)";

}  // namespace

int normalize_one(const std::uint8_t* data, std::size_t size) {
  auto first = subscription::normalize(as_text(data, size), 0, subscription::kSessionPlaceholderSecret, false);
  if (!first) return 0;
  // The second pass uses the same arguments as the first, so a difference in the Profile can come
  // only from the text that normalize wrote.
  auto second = subscription::normalize(first->config, 0, subscription::kSessionPlaceholderSecret, false);
  if (!second) broken("normalize accepts its own output");
  if (second->profile != first->profile) broken("normalize of its output keeps the Profile");
  return 0;
}

int materialize_one(const std::uint8_t* data, std::size_t size) {
  // The lambda ignores the address it is given, so a run needs no network and the same bytes
  // reproduce the same result.
  auto fetch = [](std::string_view) -> std::expected<std::string, std::string> { return kProviderList; };
  auto expanded = subscription::materialize_with(as_text(data, size), fetch);
  if (!expanded) return 0;
  (void)subscription::normalize(*expanded, 0, subscription::kSessionPlaceholderSecret, false);
  return 0;
}

int configuration_one(const std::uint8_t* data, std::size_t size) {
  (void)node_link::configuration(as_text(data, size));
  return 0;
}

}  // namespace orvalo::fuzz
