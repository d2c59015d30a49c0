/*
 * Serves a plan request that names a model. plan_with_model refuses at once while a benchmark
 * runs, then takes the Core's model lock. Under the lock it checks the refusals again against the
 * settings' descriptor, worked out on the blocking executor. When the selected profile differs it
 * switches the model and waits through wait_for_restart for a server that the switch restarted. It
 * checks the settings once more and then generates. The lock guard lives until the coroutine ends,
 * so the checks, the switch, the wait and the generation all run under it, and every refusal
 * counts its ms from the time taken at entry.
 */
#include "bridge/model_choice.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <variant>

#include "base/async/async_mutex.h"
#include "bridge/plan_reply.h"
#include "bridge/refusals.h"
#include "core/base_model.h"
#include "core/core.h"
#include "core/generate_plan_locked.h"
#include "core/model_list.h"
#include "core/model_selection.h"
#include "core/model_switch.h"
#include "models/model_files.h"
#include "runtime/generate_plan.h"
#include "runtime/model_server.h"

namespace tessarin::bridge {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Outcome = std::expected<runtime::Plan, runtime::PlanError>;


// True for every status but ServerStopped, so a starting or failed server also counts as running.
bool server_running(const core::Core& core) {
  return !std::holds_alternative<runtime::ServerStopped>(core::read_runtime_status(core));
}

std::optional<runtime::PlanError> bench_refusal(const core::Core& core, MonoTime start) {
  // Nothing unless a benchmark runs; the refusal's ms counts from `start`.
  if (!core::bench_running(core)) return std::nullopt;
  return plan_error(runtime::PlanErrorKind::kBenchmarkRunning, std::string(kBenchRunning), start);
}

// After the switch (or without one): the failed readiness wait, or the settings that still do not give
// the wanted model (an adapter file named in them). The settings may have changed during the wait, so
// their descriptor is worked out again, off the bridge's thread.
asio::awaitable<std::optional<runtime::PlanError>> after_switch(std::shared_ptr<core::Core> core,
                                                               asio::any_io_executor blocking,
                                                               models::AdapterProfile wanted,
                                                               std::optional<std::string> failed_wait, MonoTime start) {
  // A failed wait wins: the settings are not looked at and the 503 carries the wait's message.
  if (failed_wait) co_return plan_error(runtime::PlanErrorKind::kServerNotReady, *failed_wait, start);
  auto lookup = core::settings_model_descriptor_off_thread(core, std::move(blocking));
  const core::ModelDescriptor settings = co_await std::move(lookup);
  // The ids are compared without looking at the source, so any descriptor id other than wanted's
  // is refused as custom_adapter.
  if (settings.id != wanted.id) co_return custom_adapter_refusal(start);
  co_return std::nullopt;
}

// Refusals made under the lock before anything changes; nothing when the request may go on.
std::optional<runtime::PlanError> refusal(core::Core& core, const models::AdapterProfile& wanted,
                                          const core::ModelDescriptor& settings, MonoTime start) {
  // The benchmark is checked again here because one may have started while this request queued for
  // the lock.
  if (auto bench = bench_refusal(core, start)) return bench;
  const bool uses_own_file = settings.source == core::ModelSource::kSettings;
  // An adapter file named in the settings fixes the model: the request is refused unless that file
  // has the wanted id.
  if (uses_own_file && settings.id != wanted.id) return custom_adapter_refusal(start);
  // A built-in model is served only when its file resolves; otherwise the refusal is 409
  // model_missing, naming the model.
  if (!uses_own_file && !core::resolve_adapter_file(core, wanted)) {
    return plan_error(runtime::PlanErrorKind::kModelMissing,
                      fmt::format("This Tessarin app does not have {}.", wanted.name), start);
  }
  return std::nullopt;
}

// refusal() with the settings' descriptor worked out off the bridge's thread: the settings may have named
// another file while this request waited for the lock.
asio::awaitable<std::optional<runtime::PlanError>> refusal_with_digest(std::shared_ptr<core::Core> core,
                                                                     asio::any_io_executor blocking,
                                                                     models::AdapterProfile wanted, MonoTime start) {
  // The lookup runs after the caller holds the lock, so it sees the settings as they are now.
  auto lookup = core::settings_model_descriptor_off_thread(core, std::move(blocking));
  const core::ModelDescriptor settings = co_await std::move(lookup);
  co_return refusal(*core, wanted, settings, start);
}

}  // namespace

asio::awaitable<std::optional<std::string>> wait_for_restart(WatchReceiver<runtime::RuntimeStatus> status,
                                                             MonoTime deadline) {
  // The timer expires at an absolute time, so every pass of the loop shares one deadline rather
  // than restarting it.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(deadline);
  bool start_seen = false;
  // The first pass judges the value current at subscription before waiting for any change.
  runtime::RuntimeStatus now = status.get();
  for (;;) {
    if (std::holds_alternative<runtime::ServerReady>(now)) co_return std::nullopt;
    if (const auto* error = std::get_if<runtime::ServerError>(&now)) {
      co_return "The model did not start: " + error->message;
    }
    // A stop counts as the end only after a start was seen. Stopped, then Starting, then Stopped
    // returns nothing, while a Stopped seen first keeps the loop waiting.
    if (std::holds_alternative<runtime::ServerStarting>(now)) start_seen = true;
    if (std::holds_alternative<runtime::ServerStopped>(now) && start_seen) co_return std::nullopt;

    auto change = status.changed();
    auto expiry = timer.async_wait(asio::use_awaitable);
    // The || operator races the two waits and cancels the loser; index 0 holds the change's
    // result, index 1 the timer's.
    auto first = co_await (std::move(change) || std::move(expiry));
    // The deadline passed before any newer status arrived.
    if (first.index() == 1) co_return "The model is not running yet.";
    if (!std::get<0>(first)) co_return std::nullopt;  // the channel closed: nothing more will come
    // Each change is read afresh, and the loop judges the new value from the top.
    now = status.get();
  }
}

namespace {

// Switches to `wanted` and, when that restarted a running server, waits for it; the 503 message when the
// wait fails.
asio::awaitable<std::optional<std::string>> switch_and_wait(std::shared_ptr<core::Core> core,
                                                            models::AdapterProfile wanted,
                                                            std::chrono::milliseconds ready_deadline) {
  // Read before the switch, since the switch itself changes the server's status.
  const bool was_running = server_running(*core);
  auto model_switch = core::apply_model_switch(core, wanted);
  co_await std::move(model_switch);
  // There is a wait only when a running server may start again after the switch; otherwise the
  // result is nothing.
  const bool restarted = was_running && core::may_start_server(*core);
  if (!restarted) co_return std::nullopt;
  // The subscription is made after the switch, and the deadline counts from this moment, not from
  // the request's start.
  auto wait = wait_for_restart(core->model_server->status.subscribe(), MonoClock::now() + ready_deadline);
  co_return co_await std::move(wait);
}

}  // namespace

asio::awaitable<Outcome> plan_with_model(std::shared_ptr<core::Core> core, asio::any_io_executor blocking,
                                         models::AdapterProfile wanted, prompt::PlanRequest request,
                                         std::chrono::milliseconds ready_deadline) {
  // The single start time used for every ms this request reports, refusals included.
  const MonoTime start = MonoClock::now();
  // This check before the lock keeps a request from queueing behind a running benchmark.
  std::optional<runtime::PlanError> refused = bench_refusal(*core, start);
  if (refused) co_return std::unexpected(std::move(*refused));
  // The guard is released when the coroutine returns or unwinds, including on cancellation.
  AsyncMutex::Guard held = co_await core->model_lock.lock();
  auto checked = refusal_with_digest(core, blocking, wanted, start);
  refused = co_await std::move(checked);
  if (refused) co_return std::unexpected(std::move(*refused));

  std::optional<std::string> failed_wait;
  // With the wanted model already selected there is no switch: failed_wait stays empty and
  // after_switch only checks the settings again.
  if (core::selected_profile(*core).id != wanted.id) {
    auto switched = switch_and_wait(core, wanted, ready_deadline);
    failed_wait = co_await std::move(switched);
  }
  auto after = after_switch(core, std::move(blocking), wanted, std::move(failed_wait), start);
  refused = co_await std::move(after);
  if (refused) co_return std::unexpected(std::move(*refused));

  // The active model is read after any switch, so generation uses the model just chosen.
  auto generation = runtime::generate_plan(start, core::plan_context(*core), *core->model_server, std::move(request),
                                           core::active_model_of(*core));
  co_return co_await std::move(generation);
}

}  // namespace tessarin::bridge
