// The libFuzzer-style entry of one fuzz executable. The CMake file compiles
// this once per target with ORVALO_FUZZ_ENTRY naming the entry function
// (see entries/), and links it with AFL++'s driver, which calls
// LLVMFuzzerTestOneInput in its persistent loop.
#include <cstddef>
#include <cstdint>

#include "fuzz/entries/core_entries.h"
#include "fuzz/entries/helper_entries.h"
#include "fuzz/entries/protocol_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvalo::fuzz::ORVALO_FUZZ_ENTRY(data, size);
}
