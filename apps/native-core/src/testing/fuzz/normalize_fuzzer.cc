// libFuzzer entry for orvalo::fuzz::normalize_one.
#include "testing/fuzz/fuzz_entries.h"

// C linkage is required: the libFuzzer runtime looks up this unmangled name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvalo::fuzz::normalize_one(data, size);
}
