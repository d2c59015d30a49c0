// When a server that was ready exits on its own: restart it after a pause that doubles with each recent
// exit, or give up once it keeps stopping. A pure function of the exit times; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "base/clock.h"

namespace tessarin::runtime {

// More exits than this within the window end supervision.
inline constexpr std::size_t kMaxRecentExits = 5;

// Records an exit at `now` in `exit_times` (the exits of one supervisor's ready servers, kept across
// restarts and candidates): first drops every entry that lies `window` or more in the past (an entry
// that is not in the past stays), then appends `now`. With n entries left, the result is the pause
// before the restart, 2^n units (2, 4, 8, 16, 32 units), or nothing when n > kMaxRecentExits.
[[nodiscard]] std::optional<std::chrono::milliseconds> restart_pause_after_exit(
    std::vector<MonoTime>& exit_times, MonoTime now, std::chrono::milliseconds unit,
    std::chrono::milliseconds window);

}  // namespace tessarin::runtime
