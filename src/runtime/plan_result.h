// What one plan generation gives: a Plan, or a PlanError whose kind the bridge turns into its HTTP reply
// (one table, bridge/plan_reply.cpp).
// Plain values: copied freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tessarin::runtime {

// Why a plan request got no plan. The first four come from plan generation; the others are refusals
// made before it by whoever serves the request (the bridge), which share the reply's shape.
enum class PlanErrorKind : uint8_t {
  kServerNotReady,    // no model server is ready, or a restarted one did not become ready
  kServerFailed,      // a request to the model server failed or was answered with an error
  kPromptTooLong,     // the prompt leaves the model no room in its context
  kInvalidAnswer,     // the model's answer is not a plan, even after repair
  kBenchmarkRunning,  // a benchmark holds the model
  kModelMissing,      // the model asked for is not installed
  kModelFixedBySettings,  // the settings name an adapter file, so the request cannot choose the model
};

// A refused or failed generation.
struct PlanError {
  PlanErrorKind kind = PlanErrorKind::kServerFailed;
  std::string message;
  std::optional<std::string> raw;  // the model's answer text, when the failure concerns the answer
  uint64_t ms = 0;                 // whole milliseconds since the caller's start instant, when made

  friend bool operator==(const PlanError&, const PlanError&) = default;
};

// The model server's figures for one completion. Each member but guard is the JSON value the server
// answered (of whatever type), or null when it sent none.
struct PlanUsage {
  nlohmann::json prompt_tokens;         // tokens_evaluated
  nlohmann::json completion_tokens;     // tokens_predicted
  nlohmann::json cached_tokens;         // tokens_cached
  nlohmann::json prompt_ms;             // timings.prompt_ms
  nlohmann::json prompt_per_second;     // timings.prompt_per_second
  nlohmann::json predicted_ms;          // timings.predicted_ms
  nlohmann::json predicted_per_second;  // timings.predicted_per_second
  nlohmann::json stop_type;             // stop_type
  std::optional<std::string> guard;     // after a repair: "cut-off", "loop" or "cut-off+loop"

  friend bool operator==(const PlanUsage&, const PlanUsage&) = default;
};

struct Plan {
  nlohmann::json actions;  // the accepted answer's array
  std::string message;     // the accepted answer's string
  nlohmann::json model;    // the model in use, in its JSON form
  uint64_t ms = 0;         // whole milliseconds since the caller's start instant, when built
  std::string raw;         // the answer text exactly as the server sent it
  PlanUsage usage;

  friend bool operator==(const Plan&, const Plan&) = default;
};

// Value trees (keys in ascending byte order); guard only when present.
[[nodiscard]] nlohmann::json plan_usage_json(const PlanUsage& usage);
// {actions, message, model, ms, raw, usage}; nothing else of the model's answer.
[[nodiscard]] nlohmann::json plan_json(const Plan& plan);

}  // namespace tessarin::runtime
