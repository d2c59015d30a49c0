#include "bridge/plan_reply.h"

#include <nlohmann/json.hpp>

namespace tessarin::bridge {

runtime::PlanError plan_error(uint16_t status, std::string message, std::optional<std::string> code,
                              MonoTime start) {
  return runtime::PlanError{
      .status = status, .message = std::move(message), .raw = std::nullopt, .ms = elapsed_ms(start), .code = code};
}

runtime::PlanError custom_adapter_refusal(MonoTime start) {
  return plan_error(409,
                    "The Tessarin app is set to use an adapter file from its Settings. Clear it there to choose the "
                    "model from the website.",
                    "custom_adapter", start);
}

Reply plan_error_response(const runtime::PlanError& error) {
  nlohmann::json body = {{"error", error.message}, {"ms", error.ms}, {"raw", nullptr}};
  if (error.raw) body["raw"] = *error.raw;
  if (error.code) body["code"] = *error.code;
  const unsigned status = error.status >= 100 && error.status <= 999 ? error.status : 502;
  return json_reply(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Reply plan_outcome_response(const std::expected<runtime::Plan, runtime::PlanError>& outcome) {
  if (!outcome) return plan_error_response(outcome.error());
  return json_reply(200, runtime::plan_json(*outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tessarin::bridge
