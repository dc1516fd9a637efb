/* Edge coverage for libFuzzer from GCC's -fsanitize-coverage=trace-pc.
 *
 * Our code needs C++23 (std::expected), which the packaged clang cannot
 * compile, so the fuzz build uses GCC. GCC instruments basic blocks with
 * __sanitizer_cov_trace_pc calls; the libFuzzer runtime only understands
 * inline 8-bit counters, so this file keeps its own counter table, registers
 * it as one module, and maps each (previous block, this block) pair onto a
 * counter, AFL style. It is linked before the libFuzzer archive so that its
 * __sanitizer_cov_trace_pc replaces the runtime's refusing one. Compiled
 * without instrumentation. */
#include <stddef.h>
#include <stdint.h>

enum { kSlots = 1 << 18 };
static uint8_t counters[kSlots];
static __thread uintptr_t previous;

void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

__attribute__((constructor)) static void register_counters(void) {
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
}

void __sanitizer_cov_trace_pc(void) {
  uintptr_t pc = (uintptr_t)__builtin_return_address(0);
  uint64_t hashed = (uint64_t)pc * 0x9E3779B97F4A7C15ull;
  size_t slot = (size_t)(((hashed >> 40) ^ previous) & (kSlots - 1));
  counters[slot]++;
  previous = (hashed >> 41) & (kSlots - 1);
}

/* GCC also traces floating-point comparisons, which libFuzzer has no use
 * for. */
void __sanitizer_cov_trace_cmpf(float a, float b) {
  (void)a;
  (void)b;
}
void __sanitizer_cov_trace_cmpd(double a, double b) {
  (void)a;
  (void)b;
}
