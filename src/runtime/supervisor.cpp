/*
 * Runs the server for one launch plan, trying its candidate builds in order. Each attempt picks a
 * free loopback port and a fresh random key, starts the child with its output appended to the
 * plan's log, and probes its health until it answers, until the load deadline passes, or until it
 * exits or a stop is asked for. A ready server gets an endpoint and a ready status, and is then
 * watched until it exits or is stopped. A launch failure moves on to the next candidate. An exit
 * restarts the same candidate after a pause that the restart rule derives from earlier exits, or
 * ends in an error. Every status and endpoint write passes this supervisor's epoch to the
 * *_if_current helpers.
 */
#include "runtime/supervisor.h"

#include <string>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/clock.h"
#include "base/random.h"
#include "platform/child_process.h"
#include "runtime/free_port.h"
#include "runtime/health_probe.h"
#include "runtime/restart_rule.h"
#include "runtime/server_program.h"

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using platform::ChildProcess;

constexpr std::size_t kApiKeyBytes = 24;  // 48 hexadecimal characters

// kLaunchFailure: the attempt never became ready (no port, no child, an exit while loading, or a
// time-out); kExited: a ready server ended by itself; kStopped: a stop came and the child was
// killed.
enum class Outcome { kLaunchFailure, kExited, kStopped };

struct AttemptEnd {
  Outcome outcome;
  std::string message;  // for a launch failure and an exit
};

AttemptEnd launch_failure(std::string message) { return {Outcome::kLaunchFailure, std::move(message)}; }

class Supervisor {
 public:
  Supervisor(LaunchPlan plan, std::shared_ptr<ModelServer> server, std::shared_ptr<StopSignal> stop,
             uint64_t epoch, SupervisorOptions options)
      : plan_(std::move(plan)),
        server_(std::move(server)),
        stop_(std::move(stop)),
        epoch_(epoch),
        options_(std::move(options)) {}

  asio::awaitable<void> run() {
    if (plan_.candidates.empty()) co_return;  // see REQUIRES: launch_server never gets here without one
    // Written without a loop condition: GCC 12 miscompiles some loops whose condition sits beside a
    // co_await [gcc12-coroutines]. The loop ends by co_return only.
    for (std::size_t index = 0;;) {
      const ServerCandidate candidate = plan_.candidates[index];
      const AttemptEnd end = co_await run_attempt(candidate);  // the child is gone when this returns
      // Cleared after every attempt, however it ended, so the endpoint never names a child that is
      // already gone.
      set_endpoint_if_current(*server_, epoch_, std::nullopt);
      switch (end.outcome) {
        case Outcome::kStopped:
          publish(ServerStopped{});
          co_return;
        case Outcome::kLaunchFailure:
          report_launch_failure(*server_, candidate.variant);
          // Only the last candidate's message is published; with candidates vulkan and cpu, a
          // vulkan failure goes on to cpu, and a cpu failure publishes cpu's message as the error.
          if (index + 1 == plan_.candidates.size()) {
            publish(ServerError{end.message});
            co_return;
          }
          ++index;
          break;
        case Outcome::kExited: {
          // No pause means the exits came too often to restart once more; otherwise index stays as
          // it is, so the same candidate is started again.
          const auto pause = restart_pause_after_exit(
              exit_times_, MonoClock::now(), options_.timings.restart_unit, options_.timings.exit_window);
          if (!pause) {
            publish(ServerError{"llama-server keeps stopping: " + end.message});
            co_return;
          }
          // Published before the pause, so the status stops saying ready while no server runs.
          publish(ServerStarting{candidate.variant});
          // The attempt's child is already gone, so a stop during the pause only needs to publish
          // stopped.
          if (co_await stopped_within(*pause)) {
            publish(ServerStopped{});
            co_return;
          }
          break;
        }
      }
    }
  }

 private:
  asio::awaitable<AttemptEnd> run_attempt(const ServerCandidate& candidate) {
    publish(ServerStarting{candidate.variant});
    const auto port = find_free_loopback_port();
    if (!port) co_return launch_failure("no free port: " + port.error().message);
    // A new key for each attempt, so a restarted server does not accept the key of an earlier one.
    const std::string api_key = random_hex(kApiKeyBytes);
    auto child = start_child(candidate, *port, api_key);
    if (!child) {
      co_return launch_failure(
          fmt::format("could not start {}: {}", candidate.program.string(), child.error().message));
    }
    // A launch failure or a stop during loading returns here, before any endpoint is set.
    if (auto end = co_await wait_until_ready(*child, candidate, *port)) co_return *end;

    const uint64_t generation = next_generation(*server_);
    set_endpoint_if_current(*server_, epoch_,
                            ServerEndpoint{"http://127.0.0.1:" + std::to_string(*port), api_key, generation});
    publish(ServerReady{candidate.variant, *port, plan_.adapter_path.has_value()});
    // Past readiness the attempt can only end as an exit or a stop.
    co_return co_await wait_while_running(*child);
  }

  Result<ChildProcess> start_child(const ServerCandidate& candidate, uint16_t port,
                                   const std::string& api_key) {
    // A log that cannot be opened is no reason to fail the launch: the output then goes to /dev/null.
    auto log = platform::open_child_output(plan_.log_path, platform::OutputMode::kAppend);
    platform::ChildSpec spec;
    spec.program = candidate.program;
    spec.arguments = server_arguments(plan_, candidate, port);
    spec.environment = {{std::string(kApiKeyVariable), api_key}};
    spec.working_dir = candidate.program.parent_path();
    spec.output_fd = log ? log->get() : -1;
    return ChildProcess::start(spec);
  }

  // Nothing once the server answers its probe; otherwise how the attempt ended.
  asio::awaitable<std::optional<AttemptEnd>> wait_until_ready(const ChildProcess& child,
                                                              const ServerCandidate& candidate, uint16_t port) {
    const auto deadline = MonoClock::now() + options_.timings.load_deadline;
    for (;;) {
      // A fresh timer each round, so the first probe waits one interval, and probes come at most
      // once per interval plus the probe's own time.
      asio::steady_timer tick(co_await asio::this_coro::executor, options_.timings.probe_interval);
      const auto first = co_await (child.wait() || stop_->wait() || tick.async_wait(asio::use_awaitable));
      // Checked before which wait finished first, so a stop that arrives together with an exit
      // ends as stopped rather than as a launch failure.
      if (stop_->requested()) co_return co_await end_stopped(child);
      if (first.index() == 0) {
        const auto& status = std::get<0>(first);
        co_return launch_failure(
            fmt::format("llama-server ({}) exited while loading the model ({}); see {}", candidate.variant,
                        status ? platform::exit_status_text(*status) : "", plan_.log_path.string()));
      }
      // The probe is awaited alone; a stop or an exit meanwhile is seen at the next wait.
      if (co_await probe_health(port, options_.timings.probe_timeout)) co_return std::nullopt;
      // Checked only after a failed probe, so a probe that succeeds past the deadline still
      // counts. The kill and the wait make sure the child is gone before the next candidate
      // starts.
      if (MonoClock::now() > deadline) {
        child.kill_group();
        static_cast<void>(co_await child.wait());
        co_return launch_failure("llama-server did not become ready in time");
      }
    }
  }

  asio::awaitable<AttemptEnd> wait_while_running(const ChildProcess& child) {
    const auto first = co_await (child.wait() || stop_->wait());
    // A stop asked for just as the child exited still counts as a stop, so the server is not
    // restarted.
    if (first.index() == 1 || stop_->requested()) co_return co_await end_stopped(child);
    const auto& status = std::get<0>(first);
    co_return AttemptEnd{Outcome::kExited,
                         status ? platform::exit_status_text(*status) : status.error().message};
  }

  static asio::awaitable<AttemptEnd> end_stopped(const ChildProcess& child) {
    // The whole group is killed and then awaited, so the attempt ends only once the child has
    // exited.
    child.kill_group();
    static_cast<void>(co_await child.wait());
    co_return AttemptEnd{Outcome::kStopped, {}};
  }

  // Waits out a restart pause; true when a stop came first.
  asio::awaitable<bool> stopped_within(std::chrono::milliseconds pause) {
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    // The result is read from the signal rather than from the race, so a stop that lands just as
    // the timer fires still counts.
    co_await (stop_->wait() || timer.async_wait(asio::use_awaitable));
    co_return stop_->requested();
  }

  void publish(RuntimeStatus status) {
    // The test hook sees only the statuses that publish_if_current accepted.
    if (!publish_if_current(*server_, epoch_, status)) return;
    if (options_.on_publish_for_testing) options_.on_publish_for_testing(status);
  }

  const LaunchPlan plan_;
  const std::shared_ptr<ModelServer> server_;
  const std::shared_ptr<StopSignal> stop_;
  const uint64_t epoch_;
  const SupervisorOptions options_;
  std::vector<MonoTime> exit_times_;  // of this task's ready servers, across restarts and candidates
};

}  // namespace

asio::awaitable<void> supervise_server(LaunchPlan plan, std::shared_ptr<ModelServer> server,
                                       std::shared_ptr<StopSignal> stop, uint64_t epoch,
                                       SupervisorOptions options) {
  // The supervisor lives in this coroutine's frame, so its state, including the exit times, lasts
  // exactly as long as the run.
  Supervisor supervisor(std::move(plan), std::move(server), std::move(stop), epoch, std::move(options));
  co_await supervisor.run();
}

}  // namespace tessarin::runtime
