// Feeds GCC's own coverage instrumentation (-fsanitize-coverage=trace-pc: one call at the start of every
// basic block) into AFL++'s edge map, so that AFL++ can drive code that only GCC compiles. AFL++'s GCC
// plugin would do the same, but Debian's build of it refuses every GCC but the exact one it was built
// against. Like AFL's own instrumentation, it counts the edge from the previous block to this one in the
// map that AFL++'s runtime shares with afl-fuzz (64 KiB unless the runtime says otherwise).
//
// This file itself must be compiled without the instrumentation.
#include <cstdint>

extern "C" uint8_t* __afl_area_ptr;
extern "C" uint32_t __afl_map_size;

namespace {
thread_local uint32_t previous_block = 0;
}

extern "C" void __sanitizer_cov_trace_pc() {
  // A block is known by its return address, hashed so that nearby blocks spread over the map.
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  const auto block = static_cast<uint32_t>(((pc ^ (pc >> 16)) * 0x9E3779B1u) >> 16) & (__afl_map_size - 1);
  const uint32_t edge = block ^ previous_block;
  previous_block = block >> 1;
  // Saturating: a counter that wrapped to zero would read as "never hit".
  uint8_t& counter = __afl_area_ptr[edge];
  if (counter != 255) ++counter;
}
