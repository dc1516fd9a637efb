// A loopback TCP port with nothing listening on it, for tests that need an
// address to start a peer on (microsocks takes its port on the command line)
// or one that refuses connections. The port is bound and released at once,
// so another process could take it in between; tests use it only for peers
// they start straight away or for a refusal they expect.
// Any thread.
#pragma once

#include <cstdint>

namespace orvalo::testing {

std::uint16_t free_loopback_port();

}  // namespace orvalo::testing
