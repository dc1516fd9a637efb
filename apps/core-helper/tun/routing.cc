#include "tun/routing.h"

#include <atomic>
#include <string>

#include "tun/service_roles.h"

namespace orvalo::helper::tun {
namespace {
std::atomic<std::uint32_t> g_socket_mark{0};
// Network and mask in one word each; a reader may see a new network with an
// old mask for a moment while a session starts or stops, which at worst
// sends one lookup the long way.
std::atomic<std::uint32_t> g_fake_network{0};
std::atomic<std::uint32_t> g_fake_mask{0};
}  // namespace

std::uint32_t socket_mark() { return g_socket_mark.load(std::memory_order_relaxed); }
void set_socket_mark(std::uint32_t mark) { g_socket_mark.store(mark, std::memory_order_relaxed); }

void set_fake_range(std::uint32_t network, std::uint32_t mask) {
  g_fake_network.store(network, std::memory_order_relaxed);
  g_fake_mask.store(mask, std::memory_order_relaxed);
}

bool is_fake_address(std::uint32_t address) {
  const std::uint32_t mask = g_fake_mask.load(std::memory_order_relaxed);
  return mask != 0 && (address & mask) == g_fake_network.load(std::memory_order_relaxed);
}

namespace {
void remove_routing(const char* family) {
  for (int pref : {kRuleOwn, kRuleExclude, kRuleCapture}) {
    // One "del" removes one rule; an exclusion list puts several at one priority.
    for (int i = 0; i < 64 && run_program("ip", {family, "rule", "del", "pref", std::to_string(pref)}) == 0; ++i) {
    }
  }
  (void)run_program("ip", {family, "route", "flush", "table", std::to_string(kRoutingTable)});
}
}  // namespace

void remove_stale_routing() {
  remove_routing("-4");
  remove_routing("-6");
}

void remove_ipv6_routing() { remove_routing("-6"); }

}  // namespace orvalo::helper::tun
