#include "runtime/server_control.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/runtime.h"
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

// stop_server without the control lock, for callers that hold it.
asio::awaitable<void> stop_locked(ModelServer& server, std::chrono::milliseconds stop_wait) {
  if (const auto signal = take_stop_signal(server)) {
    signal->request();
    if (is_starting_or_ready(current_runtime_status(server))) {
      asio::steady_timer bound(co_await asio::this_coro::executor, stop_wait);
      co_await (until_supervisor_ended(server.status.subscribe()) || bound.async_wait(asio::use_awaitable));
    }
  }
  server.endpoint.with([](std::optional<ServerEndpoint>& endpoint) { endpoint.reset(); });
  set_runtime_status(server, ServerStopped{});
}

}  // namespace

asio::awaitable<void> stop_server(std::shared_ptr<ModelServer> server, ServerControlOptions options) {
  const auto held = co_await server->control.lock();
  co_await stop_locked(*server, options.stop_wait);
}

asio::awaitable<void> launch_server(std::shared_ptr<ModelServer> server, LaunchPlan plan,
                                    asio::any_io_executor executor, ServerControlOptions options,
                                    std::function<void()> on_locked) {
  const auto held = co_await server->control.lock();
  if (on_locked) on_locked();
  // The server that still runs keeps writing into the moved file until it is stopped, so its last
  // lines stay with the older generation.
  rotate_log_if_large(plan.log_path);
  co_await stop_locked(*server, options.stop_wait);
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
