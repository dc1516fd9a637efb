#include "tun/routing.h"

#include <atomic>
#include <string>

#include "tun/service_roles.h"

namespace orvalo::helper::tun {
namespace {
std::atomic<std::uint32_t> g_socket_mark{0};
}  // namespace

std::uint32_t socket_mark() { return g_socket_mark.load(std::memory_order_relaxed); }
void set_socket_mark(std::uint32_t mark) { g_socket_mark.store(mark, std::memory_order_relaxed); }

void remove_stale_routing() {
  for (int pref : {kRuleOwn, kRuleExclude, kRuleCapture}) {
    // One "del" removes one rule; an exclusion list puts several at one priority.
    for (int i = 0; i < 64 && run_program("ip", {"rule", "del", "pref", std::to_string(pref)}) == 0; ++i) {
    }
  }
  (void)run_program("ip", {"route", "flush", "table", std::to_string(kRoutingTable)});
}

}  // namespace orvalo::helper::tun
