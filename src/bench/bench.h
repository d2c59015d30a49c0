// The benchmark runner's state, created idle at start-up and shared with the benchmark commands.
// Thread-safe: one lock over the optional process id.
#pragma once

#include <cstdint>
#include <optional>

#include "base/async/locked.h"

namespace tessarin::bench {

struct Bench {
  // Absent: idle; 0: a start under way; otherwise the runner's process id.
  Locked<std::optional<uint32_t>> process;
};

}  // namespace tessarin::bench
