// Plan generation under the Core's model lock: what every plan request that names no model, and every
// benchmark plan request, runs. The lock makes plans come one at a time, in the order they asked.
// Thread-safety: a task on the async runtime.
#pragma once

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/clock.h"
#include "prompt/plan_request.h"
#include "runtime/generate_plan.h"
#include "runtime/plan_result.h"

namespace tessarin::core {

struct Core;

// What plan generation gives for `request` against the model in use (the active model descriptor).
[[nodiscard]] runtime::ActiveModelFn active_model_of(Core& core);

// The Core's token cache and a reader of its current settings, for plan generation.
// REQUIRES: `core` outlives the generation.
[[nodiscard]] runtime::PlanContext plan_context(Core& core);

// Notes the start instant, waits for the model lock (no time limit, behind every earlier waiter), runs
// plan generation and releases the lock. The Plan's or PlanError's ms counts from before the wait.
// Cancelled while waiting: it leaves the queue and never holds the lock. Cancelled while generating:
// the pending request to the model server is closed and the lock passes on at once.
[[nodiscard]] boost::asio::awaitable<std::expected<runtime::Plan, runtime::PlanError>> generate_plan_locked(
    std::shared_ptr<Core> core, prompt::PlanRequest request, runtime::ServerTimeouts timeouts = {});

}  // namespace tessarin::core
