// Feeds GCC's own coverage instrumentation (-fsanitize-coverage=trace-pc: one call at the start of every
// basic block) into AFL++'s edge map, so that AFL++ can drive code that only GCC compiles. AFL++'s GCC
// plugin would do the same, but Debian's build of it refuses every GCC but the exact one it was built
// against. __afl_trace (from AFL++'s runtime) counts the edge from the previous block to this one.
//
// This file itself must be compiled without the instrumentation.
#include <cstdint>

extern "C" void __afl_trace(uint32_t location);

extern "C" void __sanitizer_cov_trace_pc() {
  // A block is known by its return address; folded to the 64 KiB map that AFL++ uses by default.
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  pc ^= pc >> 16;
  pc *= 0x9E3779B1u;
  __afl_trace(static_cast<uint32_t>(pc >> 16) & 0xFFFFu);
}
