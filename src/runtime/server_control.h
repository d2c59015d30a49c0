// Stopping the model server and handing a new launch plan to a fresh supervisor. Both take the
// record's control lock, so overlapping starts run one after the other. A stop overtakes the starts that
// began before it: a start that has not launched yet gives up, even in the middle of its wait for the
// old server to end, so a stop never waits behind that wait and nothing launches after it.
// Thread-safety: call from any task on the async runtime; the exit path runs stop_server through
// block_on from the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/launch_plan.h"
#include "runtime/model_server.h"
#include "runtime/supervisor.h"

namespace tessarin::runtime {

struct ServerControlOptions {
  std::chrono::milliseconds stop_wait{10'000};  // how long a stop waits for its supervisor to end
  SupervisorOptions supervisor;
};

// Asks the current supervisor to stop and waits until it has ended (its status is neither starting nor
// ready any more), at most options.stop_wait from the call, the wait for the control lock included.
// Waits only when a supervisor was registered and the status was starting or ready. Always ends with
// the endpoint cleared and stopped published.
[[nodiscard]] boost::asio::awaitable<void> stop_server(std::shared_ptr<ModelServer> server,
                                                       ServerControlOptions options = {});

// The end of a start, once its plan is made: once the control lock is held, calls `on_locked` (when
// given; what a start records about itself then belongs to the start that launches last), moves a log
// over the size limit aside, stops the current server (as stop_server does), and then either
// publishes the error "llama-server was not found in the app's files" (no candidate) or registers a
// new stop signal and spawns supervise_server on `executor` without waiting for it. Once a stop_server
// has begun after this call, it does none of that which is still to come and returns.
// REQUIRES: `executor` runs on long-lived threads (a child dies with the thread that forked it).
[[nodiscard]] boost::asio::awaitable<void> launch_server(std::shared_ptr<ModelServer> server, LaunchPlan plan,
                                                         boost::asio::any_io_executor executor,
                                                         ServerControlOptions options = {},
                                                         std::function<void()> on_locked = {});

}  // namespace tessarin::runtime
