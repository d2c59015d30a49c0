/*
 * Keeps one supervisor's list of recent exits and derives the pause before the next restart.
 */
#include "runtime/restart_rule.h"

#include <algorithm>

namespace tessarin::runtime {

std::optional<std::chrono::milliseconds> restart_pause_after_exit(std::vector<MonoTime>& exit_times,
                                                                  MonoTime now, std::chrono::milliseconds unit,
                                                                  std::chrono::milliseconds window) {
  std::erase_if(exit_times, [&](MonoTime exit) { return exit <= now && now - exit >= window; });
  exit_times.push_back(now);
  const std::size_t n = exit_times.size();
  if (n > kMaxRecentExits) return std::nullopt;
  // For example, with two earlier exits still inside the window, n becomes 3 and the pause is 8
  // units; a sixth exit gives nothing.
  return unit * (1 << n);
}

}  // namespace tessarin::runtime
