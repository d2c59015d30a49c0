#include "runtime/server_control.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/runtime.h"
#include "base/clock.h"
#include "runtime/server_log.h"

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Ends once the status is neither starting nor ready (the current value counts first) or the channel
// closes. Stopped is what a stopped supervisor publishes; error is how one ends that failed just as the
// stop came, and waiting on for stopped would only wait out the bound.
asio::awaitable<void> until_supervisor_ended(WatchReceiver<RuntimeStatus> receiver) {
  for (;;) {
    const RuntimeStatus current = receiver.get();
    if (!is_starting_or_ready(current)) co_return;
    const bool is_open = co_await receiver.changed();
    if (!is_open) co_return;
  }
}

using StopsBegun = WatchReceiver<std::monostate>;

// Ends once a stop has begun that `stops` has not seen (or the record is gone); works on a copy, so
// the caller's receiver still tells afterwards whether a stop began.
asio::awaitable<void> until_a_stop_begins(StopsBegun stops) { static_cast<void>(co_await stops.changed()); }

// stop_server for a holder of the control lock. The stop signal stays in its slot while the old
// supervisor is awaited, so that a stop which supersedes a start (`superseded_by`, given by starts
// only) finds it there and waits for that supervisor itself. Returns false, having changed nothing
// but the stop request, when a stop began meanwhile: the start then leaves the rest to that stop.
asio::awaitable<bool> stop_locked(ModelServer& server, MonoTime deadline, const StopsBegun* superseded_by) {
  if (const auto signal = server.stop_signal.get()) {
    signal->request();
    if (is_starting_or_ready(current_runtime_status(server))) {
      asio::steady_timer bound(co_await asio::this_coro::executor, deadline);
      if (superseded_by != nullptr) {
        co_await (until_supervisor_ended(server.status.subscribe()) || bound.async_wait(asio::use_awaitable) ||
                  until_a_stop_begins(*superseded_by));
      } else {
        co_await (until_supervisor_ended(server.status.subscribe()) || bound.async_wait(asio::use_awaitable));
      }
    }
  }
  if (superseded_by != nullptr && superseded_by->has_changed()) co_return false;
  static_cast<void>(take_stop_signal(server));
  server.endpoint.with([](std::optional<ServerEndpoint>& endpoint) { endpoint.reset(); });
  set_runtime_status(server, ServerStopped{});
  co_return true;
}

}  // namespace

asio::awaitable<void> stop_server(std::shared_ptr<ModelServer> server, ServerControlOptions options) {
  const MonoTime deadline = MonoClock::now() + options.stop_wait;
  server->stops_begun.publish(std::monostate{});
  const auto held = co_await server->control.lock();
  static_cast<void>(co_await stop_locked(*server, deadline, nullptr));
}

asio::awaitable<void> launch_server(std::shared_ptr<ModelServer> server, LaunchPlan plan,
                                    asio::any_io_executor executor, ServerControlOptions options,
                                    std::function<void()> on_locked) {
  const StopsBegun stops = server->stops_begun.subscribe();
  const auto held = co_await server->control.lock();
  if (stops.has_changed()) co_return;
  if (on_locked) on_locked();
  // The server that still runs keeps writing into the moved file until it is stopped, so its last
  // lines stay with the older generation.
  rotate_log_if_large(plan.log_path);
  const bool still_wanted = co_await stop_locked(*server, MonoClock::now() + options.stop_wait, &stops);
  if (!still_wanted) co_return;
  if (plan.candidates.empty()) {
    set_runtime_status(*server, ServerError{"llama-server was not found in the app's files"});
    co_return;
  }
  auto signal = std::make_shared<StopSignal>();
  const uint64_t epoch = register_supervisor(*server, signal);
  spawn(executor,
        supervise_server(std::move(plan), server, std::move(signal), epoch, std::move(options.supervisor)));
}

}  // namespace tessarin::runtime
