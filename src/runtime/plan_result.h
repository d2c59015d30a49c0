// What one plan generation gives: a Plan, or a PlanError that the bridge turns into its HTTP reply.
// Plain values: copied freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tessarin::runtime {

// A refused or failed generation.
struct PlanError {
  uint16_t status = 0;             // the HTTP status of the reply
  std::string message;
  std::optional<std::string> raw;  // the model's answer text, when the failure concerns the answer
  uint64_t ms = 0;                 // whole milliseconds since the caller's start instant, when made
  std::optional<std::string> code; // set only by the bridge's own refusals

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
