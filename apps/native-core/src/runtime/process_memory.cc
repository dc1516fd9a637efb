/*
 * Turns the kernel's resident page count into bytes, so 2,500 pages of 4,096 bytes give
 * 10,240,000.
 */
#include "runtime/process_memory.h"

#include <unistd.h>

#include <cstdio>

namespace orvalo {

std::optional<std::uint64_t> resident_memory_bytes() {
  // statm: total program size, then resident pages, in pages.
  std::FILE* file = std::fopen("/proc/self/statm", "re");
  if (file == nullptr) return std::nullopt;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  const long page = ::sysconf(_SC_PAGESIZE);
  // A short record would leave `resident` at 0, and sysconf reports failure as -1.
  if (read != 2 || page <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(page);
}

}  // namespace orvalo
