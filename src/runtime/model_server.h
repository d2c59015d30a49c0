// The record of the one model server the program runs: its published status, its endpoint while it is
// ready, the stop signal of the task that supervises it, the count of readiness events, and the hook
// that learns about failed launches. The Core holds it through a shared_ptr and so does each
// supervising task; it lives as long as the last of them.
//
// Thread-safety: every field has its own lock (the status channel has its own inside), each held only
// to copy, replace or take one value and never across a wait. No two are held together, except that a
// supervisor's guarded publication holds the supervisor-epoch lock around the status or endpoint
// update (see publish_if_current). The control lock is asynchronous and is held across the waits of a
// start and a stop (server_control.h), never while another of these locks is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/async/async_mutex.h"
#include "base/async/locked.h"
#include "base/async/notify.h"
#include "base/async/watch.h"
#include "runtime/runtime_status.h"
#include "runtime/server_connections.h"

namespace tessarin::runtime {

// The stop request for one supervising task, shared by the task and the record's slot. request() may
// come at any time; a request made while the task is busy (launching, probing) ends its next wait at
// once. Unlike a bare wake-up signal it also stays requested, so a wake-up lost to a race with a timer
// cannot lose the stop. Thread-safe.
class StopSignal {
 public:
  void request() {
    requested_.store(true);
    wake_.notify();
  }
  [[nodiscard]] bool requested() const { return requested_.load(); }
  // Completes once a stop has been requested, at once if it already has. Cancellable.
  [[nodiscard]] boost::asio::awaitable<void> wait() {
    // Not `while (!requested())`: GCC 12 miscompiles some loops whose condition sits beside a co_await
    // [gcc12-coroutines].
    for (;;) {
      if (requested()) co_return;
      co_await wake_.wait();
    }
  }

 private:
  std::atomic<bool> requested_{false};
  Notify wake_;
};

// Called with the variant of every launch attempt that fails.
using LaunchFailureHook = std::function<void(std::string_view variant)>;

struct ModelServer {
  // Fields in this order; each behind its own lock.
  WatchSender<RuntimeStatus> status{ServerStopped{}};
  Locked<std::optional<ServerEndpoint>> endpoint;
  Locked<std::shared_ptr<StopSignal>> stop_signal;  // that of the supervisor started last, until a stop
  Locked<uint64_t> launch_counter;                  // +1 at each readiness, not at each launch
  Locked<LaunchFailureHook> launch_failure_hook;
  // Which supervisor may publish: bumped each time a start registers a new one. A supervisor that a
  // newer start has replaced (one that outlived the stop's wait) must not publish over the newer one.
  Locked<uint64_t> supervisor_epoch;
  // Held by a start (from its stop to its new supervisor's registration) and by a stop, so that two
  // starts cannot both launch and leave a server that nothing can stop any more.
  AsyncMutex control;
  // One publication as each stop begins, before it waits for the control lock: a start that began
  // earlier gives up instead of launching, even in the middle of its wait for the old server, so that
  // a stop never queues behind that wait.
  WatchSender<std::monostate> stops_begun{std::monostate{}};
  // Fixed after creation (the pool changes inside, under its own lock): the kept-alive connections of
  // plan generation's calls to the ready server.
  std::shared_ptr<ServerConnections> connections = std::make_shared<ServerConnections>();
};

// Publishes `status`: replaces the value, advances the channel's version and wakes every waiting
// receiver. Publishes even when nobody listens; cannot fail.
void set_runtime_status(ModelServer& server, RuntimeStatus status);

// A copy of the status, taken under the channel's lock.
[[nodiscard]] RuntimeStatus current_runtime_status(const ModelServer& server);

// A copy of the endpoint; absent unless a server is ready.
[[nodiscard]] std::optional<ServerEndpoint> current_endpoint(const ModelServer& server);

// Puts `signal` into the stop-signal slot (releasing one left there) and makes its supervisor the one
// that may publish. Returns that supervisor's epoch.
[[nodiscard]] uint64_t register_supervisor(ModelServer& server, std::shared_ptr<StopSignal> signal);

// Takes the stop signal out of its slot, leaving the slot empty.
[[nodiscard]] std::shared_ptr<StopSignal> take_stop_signal(ModelServer& server);

// What a supervisor of `epoch` publishes: done only while no newer supervisor has registered, checked
// and done under the epoch lock so that a registration cannot slip in between. Returns whether it was.
bool publish_if_current(ModelServer& server, uint64_t epoch, RuntimeStatus status);
bool set_endpoint_if_current(ModelServer& server, uint64_t epoch, std::optional<ServerEndpoint> endpoint);

// Increases the launch counter by one and returns the new value, the generation of this readiness.
[[nodiscard]] uint64_t next_generation(ModelServer& server);

// Calls the launch-failure hook, when one is installed, with `variant`, under the hook's lock.
void report_launch_failure(ModelServer& server, std::string_view variant);

}  // namespace tessarin::runtime
