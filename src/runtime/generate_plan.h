// Plan generation: one validated plan request becomes a checked plan from the local model. The prompt
// stage (token_counting.h) counts the prompt; then the tokens go to the server's /completion with
// greedy decoding, at most 512 new tokens and, when the settings ask for it, a JSON Schema for the
// answer; the answer is read, repaired where it was cut off or loops (answer_repair.h) and accepted
// when it is a plan object.
//
// Thread-safety: a task on the async runtime, run under the Core's model lock, which the caller holds
// for the whole call; the locks taken inside are held only to copy or replace a value. Giving the task
// up (a terminal cancellation, or dropping it) closes the pending request to the model server at once;
// a token cache entry already stored stays.
#pragma once

#include <expected>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "prompt/plan_request.h"
#include "runtime/model_server.h"
#include "runtime/plan_result.h"
#include "runtime/token_counting.h"

namespace tessarin::runtime {

// The model in use when the completion is sent: the JSON form of the active model descriptor, which the
// plan carries, and whether that model is sent the strict plan schema.
struct ActiveModel {
  nlohmann::json descriptor;
  bool strict_schema = false;
};
using ActiveModelFn = std::function<ActiveModel()>;

// The Plan, or a PlanError: the prompt stage's refusals, then, all of kind kServerFailed but the last:
//   the transport's description when /completion cannot be reached or times out (no raw);
//   "llama-server error: HTTP <code reason> <the body's /error/message, or empty>" for a status outside
//     2xx (no raw); the body is read first, and one that is not JSON counts as null;
//   kInvalidAnswer "Vexil did not return a valid plan (...)." with raw = the answer text (answer_repair.h).
// `active_model` is asked once, after the prompt was counted. `start` is the instant from which ms is measured.
[[nodiscard]] boost::asio::awaitable<std::expected<Plan, PlanError>> generate_plan(
    MonoTime start, PlanContext context, const ModelServer& server, prompt::PlanRequest request,
    ActiveModelFn active_model, ServerTimeouts timeouts = {});

}  // namespace tessarin::runtime
