// The replies of the plan endpoints: a Plan with 200, or a PlanError as {code?, error, ms, raw}, and the
// bridge's own PlanError refusals. The HTTP status and code of each PlanErrorKind come from one table in
// plan_reply.cpp. Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "bridge/http_types.h"
#include "runtime/plan_result.h"

namespace tessarin::bridge {

// The HTTP status of the reply to a PlanError of `kind`.
[[nodiscard]] uint16_t plan_error_status(runtime::PlanErrorKind kind);

// The reply's "code" member for `kind`; none for most kinds.
[[nodiscard]] std::optional<std::string_view> plan_error_code(runtime::PlanErrorKind kind);

// A PlanError of `kind` with `message`, its ms counted from `start` to now.
[[nodiscard]] runtime::PlanError plan_error(runtime::PlanErrorKind kind, std::string message, MonoTime start);

// kModelFixedBySettings: the settings name an adapter file, so the website cannot choose the model.
[[nodiscard]] runtime::PlanError custom_adapter_refusal(MonoTime start);

// {"code" (only when the kind has one), "error", "ms", "raw" (null when absent)}, compact,
// application/json, with the kind's status.
[[nodiscard]] Reply plan_error_response(const runtime::PlanError& error);

// The Plan with 200, or plan_error_response.
[[nodiscard]] Reply plan_outcome_response(const std::expected<runtime::Plan, runtime::PlanError>& outcome);

}  // namespace tessarin::bridge
