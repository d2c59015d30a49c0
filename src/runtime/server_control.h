// Stopping the model server and handing a new launch plan to a fresh supervisor. Both take the
// record's control lock, so overlapping starts and stops run one after the other.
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

// Asks the current supervisor to stop and waits, at most options.stop_wait, until it has ended
// (its status is neither starting nor ready any more). Waits only when a supervisor was registered
// and the status was starting or ready. Always ends with the endpoint cleared and stopped published.
[[nodiscard]] boost::asio::awaitable<void> stop_server(std::shared_ptr<ModelServer> server,
                                                       ServerControlOptions options = {});

// The end of a start, once its plan is made: once the control lock is held, calls `on_locked` (when
// given; what a start records about itself then belongs to the start that launches last), moves a log
// over the size limit aside, stops the current server (as stop_server does), and then either
// publishes the error "llama-server was not found in the app's files" (no candidate) or registers a
// new stop signal and spawns supervise_server on `executor` without waiting for it.
// REQUIRES: `executor` runs on long-lived threads (a child dies with the thread that forked it).
[[nodiscard]] boost::asio::awaitable<void> launch_server(std::shared_ptr<ModelServer> server, LaunchPlan plan,
                                                         boost::asio::any_io_executor executor,
                                                         ServerControlOptions options = {},
                                                         std::function<void()> on_locked = {});

}  // namespace tessarin::runtime
