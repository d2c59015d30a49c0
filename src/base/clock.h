// Wall-clock seconds for stored times, and whole milliseconds on the monotonic clock for durations.
#pragma once

#include <chrono>
#include <cstdint>

namespace tessarin {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

// Whole seconds since 1970-01-01 00:00 UTC; the sub-second part is cut off; 0 before 1970.
[[nodiscard]] uint64_t now_secs();
[[nodiscard]] uint64_t secs_since_epoch(std::chrono::system_clock::time_point t);

// Whole milliseconds from `start` to `end`, the fraction dropped; 0 if `end` is earlier.
[[nodiscard]] inline uint64_t elapsed_ms(MonoTime start, MonoTime end = MonoClock::now()) {
  if (end <= start) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

}  // namespace tessarin
