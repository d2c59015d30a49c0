#include "base/clock.h"

namespace tessarin {

uint64_t secs_since_epoch(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // duration_cast truncates toward zero, so a time just before 1970 also gives 0.
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

uint64_t now_secs() { return secs_since_epoch(std::chrono::system_clock::now()); }

}  // namespace tessarin
