// The name of the local process behind a proxied connection, for
// PROCESS-NAME rules and the connection list: the socket whose local end is
// the connection's source is found in /proc/net/{tcp,tcp6,udp,udp6}, then the
// process holding that socket among /proc/<pid>/fd. This reads many small
// files, so the session does it only when a rule needs it and only for
// clients on this machine. Blocking, bounded by the size of /proc; any thread.
#pragma once

#include <asio/ip/address.hpp>

#include <cstdint>
#include <string>

namespace orvalo::helper {

// "" when the process cannot be told (another user's, gone, or not local).
std::string process_name_for(const std::string& network, const asio::ip::address& source,
                             std::uint16_t source_port);

}  // namespace orvalo::helper
