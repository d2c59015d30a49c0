// A website's plan request that names a model: under the model lock it refuses what cannot be served,
// switches the model as the switch_model command does, waits for the restarted server and generates.
// Thread-safety: a task on the async runtime; the model lock is held from after the first benchmark
// check until the outcome is known, and released before the caller records and answers.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/watch.h"
#include "base/clock.h"
#include "models/adapters.h"
#include "prompt/plan_request.h"
#include "runtime/plan_result.h"
#include "runtime/runtime_status.h"

namespace tessarin::core {
struct Core;
}

namespace tessarin::bridge {

inline constexpr std::chrono::milliseconds kReadyDeadline{180'000};

// Waits for a restarted server: nothing (go on) once it is ready, once it stopped after a start was
// seen, or when the channel closes; the message of the 503 when it reports an error ("The model did not
// start: {message}") or when `deadline` passes first ("The model is not running yet."). Reads the value
// current at subscription first, then waits only for newer ones.
[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> wait_for_restart(
    WatchReceiver<runtime::RuntimeStatus> status, MonoTime deadline);

// The outcome of a plan request naming `wanted`: refusals (503 benchmark running, checked before and
// after the lock; 409 custom_adapter; 409 model_missing), the switch and its readiness wait, then plan
// generation of `request` on the server. ms counts from the call. A user
// adapter file named in the settings is hashed on `blocking`, the blocking pool.
[[nodiscard]] boost::asio::awaitable<std::expected<runtime::Plan, runtime::PlanError>> plan_with_model(
    std::shared_ptr<core::Core> core, boost::asio::any_io_executor blocking, models::AdapterProfile wanted,
    prompt::PlanRequest request, std::chrono::milliseconds ready_deadline = kReadyDeadline);

}  // namespace tessarin::bridge
