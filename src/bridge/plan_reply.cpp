/*
 * Maps each PlanErrorKind through reply_of to an HTTP status and an optional code. It builds the
 * bridge's PlanError values with ms measured from a given start. It serialises errors or plans as
 * compact JSON replies, replacing invalid UTF-8 instead of throwing while dumping.
 */
#include "bridge/plan_reply.h"

#include <nlohmann/json.hpp>

namespace tessarin::bridge {
namespace {

using runtime::PlanErrorKind;

// `code` is empty for kinds whose reply carries no "code" member.
struct KindReply {
  uint16_t status;
  std::optional<std::string_view> code;
};

// The one table from a PlanErrorKind to its reply's HTTP status and code. A switch without a default,
// so that the compiler names a kind left out.
constexpr KindReply reply_of(PlanErrorKind kind) {
  switch (kind) {
    case PlanErrorKind::kServerNotReady: return {503, std::nullopt};
    case PlanErrorKind::kServerFailed: return {502, std::nullopt};
    case PlanErrorKind::kPromptTooLong: return {413, std::nullopt};
    case PlanErrorKind::kInvalidAnswer: return {502, std::nullopt};
    case PlanErrorKind::kBenchmarkRunning: return {503, std::nullopt};
    case PlanErrorKind::kModelMissing: return {409, "model_missing"};
    case PlanErrorKind::kModelFixedBySettings: return {409, "custom_adapter"};
  }
  return {502, std::nullopt};  // not a PlanErrorKind: a failed generation
}

}  // namespace

uint16_t plan_error_status(PlanErrorKind kind) { return reply_of(kind).status; }

std::optional<std::string_view> plan_error_code(PlanErrorKind kind) { return reply_of(kind).code; }

runtime::PlanError plan_error(PlanErrorKind kind, std::string message, MonoTime start) {
  // Errors made here never carry raw model output.
  return runtime::PlanError{.kind = kind, .message = std::move(message), .raw = std::nullopt, .ms = elapsed_ms(start)};
}

runtime::PlanError custom_adapter_refusal(MonoTime start) {
  return plan_error(PlanErrorKind::kModelFixedBySettings,
                    "The Tessarin app is set to use an adapter file from its Settings. Clear it there to choose the "
                    "model from the website.",
                    start);
}

Reply plan_error_response(const runtime::PlanError& error) {
  // "raw" starts as null, so the key is present in every error body.
  nlohmann::json body = {{"error", error.message}, {"ms", error.ms}, {"raw", nullptr}};
  if (error.raw) body["raw"] = *error.raw;
  // Only kModelMissing and kModelFixedBySettings add a code.
  if (const auto code = plan_error_code(error.kind)) body["code"] = *code;
  // The dump arguments are no indent, ' ' as the indent character (unused when compact), no ASCII
  // escaping, and replacement of invalid UTF-8.
  return json_reply(plan_error_status(error.kind),
                    body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Reply plan_outcome_response(const std::expected<runtime::Plan, runtime::PlanError>& outcome) {
  if (!outcome) return plan_error_response(outcome.error());
  // The same dump settings as for errors, applied to the plan's JSON.
  return json_reply(200, runtime::plan_json(*outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tessarin::bridge
