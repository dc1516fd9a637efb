#include "outbound/basic_outbounds.h"

namespace orvalo::helper {

// The encrypted kinds (ss, trojan, vmess, vless) join here once their
// connectors are wired to this interface; until then their entries are
// refused by --validate as unsupported types.
void register_protocol_outbounds(OutboundRegistry&) {}

}  // namespace orvalo::helper
