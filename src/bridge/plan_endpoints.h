// POST /v1/plan for paired websites and POST /v1/bench/plan for the local benchmark runner. Both check
// who asks, validate the body and generate under the Core's model lock, so plans come one at a time in
// arrival order, website and benchmark alike.
// Thread-safety: each request is one task on the async runtime. Both handlers honour terminal
// cancellation at the lock queue, the readiness wait and the model server's requests: a cancelled
// request gives back the lock or its place in the queue and records nothing. A model switch the request
// began runs to its end under the lock first, whether or not the request is cancelled meanwhile.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "bridge/bridge_state.h"
#include "bridge/http_types.h"

namespace tessarin::bridge {

// The website's bearer token must match a paired site of the request's origin (401 otherwise); that
// site's last_used is updated. Then: 503 while a benchmark runs, 400 for a body that is not JSON or not
// a valid plan request, and the plan (200) or the PlanError reply; a body naming a model switches to it
// first. Every outcome is recorded once, the plan's outcomes with the request text.
[[nodiscard]] boost::asio::awaitable<Reply> handle_plan(BridgeState state, Request request);

// The bearer token must be the running benchmark's run key (401 otherwise, the only outcome recorded);
// 400 for a bad body; any model in the body is ignored; the plan (200) or the PlanError reply.
[[nodiscard]] boost::asio::awaitable<Reply> handle_bench_plan(BridgeState state, Request request);

}  // namespace tessarin::bridge
