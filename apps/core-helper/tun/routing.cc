#include "tun/routing.h"

#include <string>

#include "tun/service_roles.h"

namespace orvalo::helper::tun {

void remove_stale_routing() {
  for (int pref : {kRuleOwn, kRuleExclude, kRuleCapture}) {
    // One "del" removes one rule; an exclusion list puts several at one priority.
    for (int i = 0; i < 64 && run_program("ip", {"rule", "del", "pref", std::to_string(pref)}) == 0; ++i) {
    }
  }
  (void)run_program("ip", {"route", "flush", "table", std::to_string(kRoutingTable)});
}

}  // namespace orvalo::helper::tun
