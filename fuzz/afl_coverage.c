/* Edge coverage for AFL++ from GCC's -fsanitize-coverage=trace-pc.
 *
 * AFL++'s GCC plugin in Debian 12 refuses the packaged GCC (it was built
 * against another revision), and its clang modes cannot compile our C++23,
 * so the fuzz build instruments with GCC's own trace-pc and this file turns
 * each basic-block call into a hit on AFL++'s shared edge map: the
 * (previous block, this block) pair, as AFL's own instrumentation does. The
 * map and the fork server come from AFL++'s runtime (afl-compiler-rt),
 * whose map points at a private dummy until the fork server attaches, so
 * hits before that are harmless. Compiled without instrumentation (C flags
 * carry no coverage option). */
#include <stdint.h>

extern uint8_t* __afl_area_ptr;

/* AFL++'s default map: 64 KiB. */
enum { kMapMask = 0xFFFF };
static __thread uintptr_t previous;

void __sanitizer_cov_trace_pc(void) {
  uintptr_t pc = (uintptr_t)__builtin_return_address(0);
  uint64_t hashed = (uint64_t)pc * 0x9E3779B97F4A7C15ull;
  uintptr_t here = (uintptr_t)(hashed >> 48);
  __afl_area_ptr[(here ^ previous) & kMapMask]++;
  previous = here >> 1;
}
