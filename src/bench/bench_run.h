// One run of the benchmark runner: started as a child process with a one-off run key that the bridge's
// benchmark endpoint accepts while the run is active, watched until it ends, asked to stop after its
// current task, or killed at once with whatever it started.
//
// Locks: the Bench lock and the Core's run-key lock are taken one at a time, never together, and
// neither is held across a file operation, a process start or wait, or an event.
// Threads: start and kill from the async runtime's workers (the runner's death signal follows the
// thread that starts it, see platform/child_process.h); the watcher is a task on the runtime.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "platform/child_process.h"

namespace tessarin::core {
struct Core;
}

namespace tessarin::bench {

struct Bench;

// Reserves the Bench (a start under way), finds the script and Node.js, checks that the model server
// is ready and the bridge has a port, prepares the bench folder (removes the last run's progress record
// and stop request, truncates run.log), makes the run key and stores its digest, and starts Node.js on
// the script in the script's folder with the five TESS_BENCH_* variables replacing any inherited ones.
// Then it records the runner in the Bench, sends "changed" and spawns the watcher on `executor`.
// Refusals, each leaving the Bench idle and sending no event: "a benchmark is already running" (the
// Bench is then left as it was), "the benchmark needs the Tessarin repository and Node.js on this
// computer", "start Vexil first (Overview → Start), then run the benchmark", "the website bridge is not
// running", "could not create <folder>: <error>", "could not write the run log: <error>", the error
// alone when run.log cannot get a second descriptor, and "could not start Node.js: <error>" (the digest
// is cleared again). A runner that cannot be executed is refused here, never reported as started.
[[nodiscard]] Result<void> bench_start(const std::shared_ptr<core::Core>& core, const std::shared_ptr<Bench>& bench,
                                       const boost::asio::any_io_executor& executor);

// Waits for the runner to end (its exit status does not matter), clears the digest if it is still this
// run's, removes the stop request, sets the Bench idle and sends "changed". The runner is reaped only
// once the last reference to it goes, after the Bench no longer names it.
[[nodiscard]] boost::asio::awaitable<void> watch_bench_run(std::shared_ptr<const platform::ChildProcess> runner,
                                                           std::shared_ptr<core::Core> core, std::string run_key,
                                                           std::shared_ptr<Bench> bench);

// While a run is active or being started, writes the stop request ("stop"), which the runner checks
// between tasks. Idle: does nothing. Refuses "could not ask the run to stop: <error>". Sends no event.
[[nodiscard]] Result<void> bench_stop(const core::Core& core, const Bench& bench);

// Kills the runner's process group: the runner and what it started. Nothing while idle or while a start
// is under way; the watcher cleans up once the runner has ended.
void bench_kill(const Bench& bench);

}  // namespace tessarin::bench
