// The task that owns the running model server process. It launches the plan's candidates one after the
// other until one becomes ready, keeps the endpoint while it is ready, restarts a server that exits on
// its own (after a pause that doubles, and only a few times in a window), and ends on a stop request,
// when every candidate has failed to launch, or when the server keeps stopping.
//
// Each launch attempt gets a fresh loopback port and a fresh API key, which reaches the server only
// through its environment. The server's standard output and error are appended to the plan's log.
//
// Ownership: the task owns the child process; dropping the task (destroying its coroutine) kills the
// child's process group. It shares the ModelServer with the Core and publishes only while no newer
// supervisor has registered (its epoch is current).
// Threads: runs as one task on the async runtime's worker threads (long-lived, as children require).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "runtime/launch_plan.h"
#include "runtime/model_server.h"
#include "runtime/runtime_status.h"

namespace tessarin::runtime {

// The supervisor's waits. The defaults are the program's; tests shrink them to milliseconds.
struct SupervisorTimings {
  std::chrono::milliseconds probe_interval{400};     // between readiness probes while loading
  std::chrono::milliseconds probe_timeout{2'000};    // one probe's whole exchange
  std::chrono::milliseconds load_deadline{300'000};  // a probe failing after this ends the attempt
  std::chrono::milliseconds restart_unit{1'000};     // the pause before a restart is 2^n units
  std::chrono::milliseconds exit_window{600'000};    // exits this old no longer count
};

struct SupervisorOptions {
  SupervisorTimings timings;
  // Sees every status this supervisor publishes, right after it is published; for tests.
  std::function<void(const RuntimeStatus&)> on_publish_for_testing;
};

// Supervises `plan` for the supervisor of `epoch` (from register_supervisor) until `stop` is requested
// or supervision fails; ends with stopped, or with error and the final failure text, published.
// Messages: "no free port: {error}", "could not start {program}: {error}", "llama-server ({variant})
// exited while loading the model ({exit status}); see {log}", "llama-server did not become ready in
// time" (launch failures: the hook learns the variant, the next candidate is tried, the last one's
// message is published); "llama-server keeps stopping: {exit status}" (the sixth exit in the window).
// REQUIRES: plan.candidates is not empty (a start with nothing to launch publishes its own error).
[[nodiscard]] boost::asio::awaitable<void> supervise_server(LaunchPlan plan,
                                                            std::shared_ptr<ModelServer> server,
                                                            std::shared_ptr<StopSignal> stop, uint64_t epoch,
                                                            SupervisorOptions options = {});

}  // namespace tessarin::runtime
