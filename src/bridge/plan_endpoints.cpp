#include "bridge/plan_endpoints.h"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <expected>
#include <optional>
#include <string>

#include "base/constant_time.h"
#include "base/hash.h"
#include "bridge/bearer.h"
#include "bridge/json_body.h"
#include "bridge/model_choice.h"
#include "bridge/plan_reply.h"
#include "bridge/plan_request.h"
#include "bridge/refusals.h"
#include "core/config_file.h"
#include "core/core.h"
#include "core/generate_plan_locked.h"
#include "core/model_selection.h"
#include "core/request_recorder.h"
#include "prompt/plan_request.h"

namespace tessarin::bridge {
namespace {

namespace asio = boost::asio;
using Outcome = std::expected<runtime::Plan, runtime::PlanError>;

constexpr std::string_view kPlanPath = "/v1/plan";
constexpr std::string_view kBenchPath = "/v1/bench/plan";

// Whether `token` belongs to a site paired from `origin`; updates that site's last_used under the config
// lock, taking the file's text there when the throttle allows a save, and awaits that save after the
// lock. A failed save is dropped: the time stays in memory until the next save.
asio::awaitable<bool> paired_site_uses(BridgeState state, std::string token, std::string origin) {
  if (token.size() != kTokenLength) co_return false;
  const std::string digest = sha256_hex(token);
  const uint64_t now = now_secs();
  std::optional<uint64_t> ticket;
  const SiteUse use = state.core->config.with([&](core::Config& config) {
    const SiteUse found = match_site_use(config, *state.last_use_saves, digest, origin, now);
    if (found == SiteUse::kSave) ticket = state.core->config_writer->submit(core::config_text(config));
    return found;
  });
  if (ticket) {
    auto saving = state.core->config_writer->saved(*ticket);
    static_cast<void>(co_await std::move(saving));
  }
  co_return use != SiteUse::kNoMatch;
}

bool is_run_key(const core::Core& core, const std::string& token) {
  if (token.size() != kTokenLength) return false;
  const std::string digest = sha256_hex(token);
  return core.run_key_digest.with([&](const std::optional<std::string>& stored) {
    return stored.has_value() && constant_time_equal(*stored, digest);
  });
}

// The validated request, typed, and the model it named; or the 400 reply.
struct PlanBody {
  prompt::PlanRequest request;
  std::optional<std::string> model;
};
std::expected<PlanBody, Reply> read_plan_body(std::string_view body) {
  auto parsed = parse_json_body(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto valid = validate_plan_request(*parsed);
  if (!valid) return std::unexpected(json_error(400, valid.error()));
  std::optional<std::string> model = take_model_field(*valid);
  return PlanBody{prompt::read_plan_request(*valid), std::move(model)};
}

// Generation reports a request to the model server that was cut short as a failure like any other; when
// that came from this task's own cancellation (the client left), the request ends here, unrecorded.
asio::awaitable<void> end_if_cancelled() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

// A plan from the model the settings ask for. A user adapter file they name is hashed on the blocking pool
// first, so that looking up the model never reads it on the bridge's thread.
asio::awaitable<Outcome> plan_as_set(BridgeState state, prompt::PlanRequest request) {
  auto digest = core::remember_adapter_digest(state.core, state.blocking);
  co_await std::move(digest);
  auto generation = core::generate_plan_locked(state.core, std::move(request));
  co_return co_await std::move(generation);
}

uint16_t outcome_status(const Outcome& outcome) { return outcome ? 200 : plan_error_status(outcome.error().kind); }

}  // namespace

asio::awaitable<Reply> handle_plan(BridgeState state, Request request) {
  const MonoTime start = state.now();
  const std::string origin = readable_header(request.origin).value_or("");
  core::Core& core = *state.core;
  const auto record = [&](uint16_t status, std::optional<std::string_view> detail = std::nullopt) {
    core::record_request(core, origin, kPlanPath, status, elapsed_ms(start, state.now()), detail);
  };

  auto matching = paired_site_uses(state, bearer_token(request.authorization), origin);
  if (!co_await std::move(matching)) {
    record(401);
    co_return json_error(401, "not paired: pair this site with the Tessarin app first");
  }
  if (core::bench_running(core)) {
    record(503);
    co_return json_error(503, kBenchRunning);
  }
  auto reading = read_body_with(state.blocking, request.body, read_plan_body);
  std::expected<PlanBody, Reply> body = co_await std::move(reading);
  if (!body) {
    record(static_cast<uint16_t>(body.error().status));
    co_return std::move(body.error());
  }
  const std::string detail = body->request.request;

  Outcome outcome;
  if (body->model) {
    auto chosen = plan_with_model(state.core, state.blocking, *models::adapter_by_id(*body->model),
                                  std::move(body->request));
    outcome = co_await std::move(chosen);
  } else {
    auto generation = plan_as_set(state, std::move(body->request));
    outcome = co_await std::move(generation);
  }
  co_await end_if_cancelled();
  record(outcome_status(outcome), detail);
  co_return plan_outcome_response(outcome);
}

asio::awaitable<Reply> handle_bench_plan(BridgeState state, Request request) {
  if (!is_run_key(*state.core, bearer_token(request.authorization))) {
    core::record_request(*state.core, core::kNoOrigin, kBenchPath, 401, 0);
    co_return json_error(401, "no benchmark is running with this key");
  }
  auto reading = read_body_with(state.blocking, request.body, read_plan_body);
  std::expected<PlanBody, Reply> body = co_await std::move(reading);
  if (!body) co_return std::move(body.error());
  auto generation = plan_as_set(state, std::move(body->request));
  const Outcome outcome = co_await std::move(generation);
  co_await end_if_cancelled();
  co_return plan_outcome_response(outcome);
}

}  // namespace tessarin::bridge
