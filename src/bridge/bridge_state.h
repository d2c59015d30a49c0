// What the guard and every handler get with each request: the shared Core, the port the bridge is bound
// to, the monotonic clock (the real one, except in tests), the bridge's record of last_used saves and
// the blocking pool. Copying it only adds references.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "bridge/bearer.h"

namespace tessarin::core {
struct Core;
}

namespace tessarin::bridge {

using MonoNow = std::function<MonoTime()>;

struct BridgeState {
  std::shared_ptr<core::Core> core;
  uint16_t port = 0;
  MonoNow now = [] { return MonoClock::now(); };
  // Shared by every request of one bridge; only touched under the Core's config lock (bearer.h).
  std::shared_ptr<LastUseSaves> last_use_saves = std::make_shared<LastUseSaves>();
  // Where work runs that would hold the bridge's one thread for long: hashing a user's adapter file,
  // parsing a big body.
  boost::asio::any_io_executor blocking;
};

}  // namespace tessarin::bridge
