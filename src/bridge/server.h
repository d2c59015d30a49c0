// The bridge's loopback HTTP server: binds the first free port of its range on 127.0.0.1 and serves the
// route table behind the guard until the process ends. Nothing restarts it once serving has ended.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bridge/bridge_state.h"

namespace tessarin::core {
struct Core;
}

namespace tessarin::bridge {

struct BridgeOptions {
  // Tried in ascending order. Tests use a range of their own; 0..0 binds a port the system picks.
  uint16_t first_port = 47133;
  uint16_t last_port = 47137;
  MonoNow now = [] { return MonoClock::now(); };
  // The blocking pool. REQUIRES: set.
  boost::asio::any_io_executor blocking;
  // At this many open connections, a new one makes room by closing the connection that has waited
  // longest on its client (idle, slow to send its request, or not taking its reply); connections whose
  // handler runs or whose reply goes out are never closed, and only when every one is at work does a new
  // one wait in the listen queue. Well above the plan requests that may queue for the model.
  size_t max_connections = 256;
  // A connection waits this long for the first byte of each request: a browser may hold a request back
  // while it asks the user whether the page may reach local programs.
  std::chrono::milliseconds first_byte_timeout{600'000};
  // Once a request has begun, the client gets this long for the rest of its header, and again for its
  // body. No limit while a handler runs.
  std::chrono::milliseconds header_timeout{30'000};
  std::chrono::milliseconds body_timeout{30'000};
  // A reply must be written whole within this time, else the connection is closed.
  std::chrono::milliseconds write_timeout{30'000};
  // A reply write that has made no progress for this long counts as waiting on its client, so that the
  // connection can be closed to make room: a client that pipelines requests and never reads the replies
  // must not hold its place as if at work.
  std::chrono::milliseconds write_progress_limit{3'000};
};

// Binds the first port of the range that is free (SO_REUSEADDR, backlog 128), stores it as the Core's
// bridge port, sends `changed` and spawns the serve task on `executor`, where every connection runs too
// (on one strand of it). When no port is free it writes
// "bridge: no free port in {first}..={last}: {error of the last port}" to standard error and returns
// with the port left absent; the caller goes on without the bridge.
void start_bridge(const boost::asio::any_io_executor& executor, std::shared_ptr<core::Core> core,
                  BridgeOptions options = {});

}  // namespace tessarin::bridge
