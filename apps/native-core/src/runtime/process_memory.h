// The client's own resident memory, for the session statistics.
// Thread-safe; reads /proc/self/statm once per call (a local, non-blocking
// kernel file).
#pragma once

#include <cstdint>
#include <optional>

namespace orvalo {

// Resident size of this process in bytes; nullopt when the system does not
// answer with a complete record.
std::optional<std::uint64_t> resident_memory_bytes();

}  // namespace orvalo
