// What the guard and every handler get with each request: the shared Core, the port the bridge is bound
// to, and the monotonic clock (the real one, except in tests). Copying it only adds a reference.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.h"

namespace tessarin::core {
struct Core;
}

namespace tessarin::bridge {

using MonoNow = std::function<MonoTime()>;

struct BridgeState {
  std::shared_ptr<core::Core> core;
  uint16_t port = 0;
  MonoNow now = [] { return MonoClock::now(); };
};

}  // namespace tessarin::bridge
