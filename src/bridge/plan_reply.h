// The replies of the plan endpoints: a Plan with 200, or a PlanError as {code?, error, ms, raw}, and the
// bridge's own PlanError refusals. Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/clock.h"
#include "bridge/http_types.h"
#include "runtime/plan_result.h"

namespace tessarin::bridge {

// A PlanError with `status`, `message` and `code`, its ms counted from `start` to now.
[[nodiscard]] runtime::PlanError plan_error(uint16_t status, std::string message, std::optional<std::string> code,
                                            MonoTime start);

// 409 "custom_adapter": the settings name an adapter file, so the website cannot choose the model.
[[nodiscard]] runtime::PlanError custom_adapter_refusal(MonoTime start);

// {"code" (only when set), "error", "ms", "raw" (null when absent)}, compact, application/json; the
// status is the error's own when it lies in 100..999, else 502.
[[nodiscard]] Reply plan_error_response(const runtime::PlanError& error);

// The Plan with 200, or plan_error_response.
[[nodiscard]] Reply plan_outcome_response(const std::expected<runtime::Plan, runtime::PlanError>& outcome);

}  // namespace tessarin::bridge
