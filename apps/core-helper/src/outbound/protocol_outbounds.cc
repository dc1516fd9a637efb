#include "outbound/basic_outbounds.h"

#if defined(ORVALO_HAVE_PROTOCOLS)
#include "protocols/helper_outbounds.h"
#endif

namespace orvalo::helper {

// The encrypted kinds (ss, trojan, vmess, vless) come from the protocols
// library, which also names the subscription kinds it does not speak: those
// load, and a connection through them fails with a message naming the kind.
void register_protocol_outbounds(OutboundRegistry& registry) {
#if defined(ORVALO_HAVE_PROTOCOLS)
  protocols::add_protocol_outbounds(registry);
#else
  (void)registry;
#endif
}

}  // namespace orvalo::helper
