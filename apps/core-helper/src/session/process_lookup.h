// The name of the local process behind a proxied connection, for
// PROCESS-NAME rules and the connection list: the client's socket is looked
// up by its exact addresses through the kernel's socket diagnostics
// (netlink; a 1 s limit on the answer), falling back to /proc/net/tcp, then
// the process holding that socket is found among /proc/<pid>/fd. This reads
// many small files, so the session does it only when a rule needs it and only
// for clients on this machine. Blocking, bounded by the size of /proc; any
// thread.
#pragma once

#include <asio/ip/address.hpp>

#include <cstdint>
#include <string>

namespace orvalo::helper {

// "" when the process cannot be told (another user's, gone, or not local).
// `listener` and `listener_port` are the address and port the client
// connected to (our side of the connection).
std::string process_name_for(const std::string& network, const asio::ip::address& source,
                             std::uint16_t source_port, const asio::ip::address& listener,
                             std::uint16_t listener_port);

}  // namespace orvalo::helper
