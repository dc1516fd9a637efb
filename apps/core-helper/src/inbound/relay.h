// The relay: copies bytes both ways between the client and the remote until
// both directions have ended, counting them into the connection's record.
// A direction waits for readability before it takes a buffer from a small
// pool, so an idle connection holds no buffer. The end of one direction is
// passed on as a half close; an error in either closes both.
// Threads: the io_context thread only.
#pragma once

#include "outbound/stream.h"
#include "stats/traffic.h"

namespace orvalo::helper {

asio::awaitable<void> relay(Stream& client, Stream& remote, ConnectionRecord& record,
                            Traffic& traffic);

}  // namespace orvalo::helper
