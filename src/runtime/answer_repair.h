// Reading the model server's /completion answer and turning its text into a plan. Two failure shapes of
// a small model's answer are repaired: an answer cut off by the token limit keeps its complete actions,
// and an action list that repeats one action over and over keeps the first of the run. What remains
// must be an object with a string `message` and an array `actions`.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "runtime/plan_result.h"

namespace tessarin::runtime {

// What plan generation reads of a /completion answer; defaults when the body is not an object.
struct CompletionAnswer {
  std::string content;    // `content` when a string, else empty
  std::string stop_type;  // `stop_type` when a string, else empty
  bool truncated = false; // `truncated` when a boolean, else false
  PlanUsage usage;        // without guard
};

// `body` is the parsed answer, or null when it was not JSON.
[[nodiscard]] CompletionAnswer read_completion_answer(const nlohmann::json& body);

// The byte offset just after the last "}" that closes an object three levels deep (outside strings),
// which in a plan is the end of the last complete action; none when there is no such "}".
[[nodiscard]] std::optional<size_t> cut_position(std::string_view answer);

// Deep equality in which numbers are equal only when both were read as integers or both as non-integer
// numbers, with the same value: 1 and 1.0 differ. Member order does not matter.
[[nodiscard]] bool same_json(const nlohmann::json& a, const nlohmann::json& b);

struct RepairedAnswer {
  std::optional<nlohmann::json> value;  // what to check; none when nothing could be read
  std::optional<std::string> guard;     // "cut-off", "loop" or "cut-off+loop" after a repair
};

// Reads the answer text (trimmed of Unicode white space) as one JSON value; when that fails and the stop
// type is empty or "limit", cuts it after its last complete action and closes it with "]}". Then drops
// an action list's tail from the first action followed by three or more equal ones, keeping that one.
[[nodiscard]] RepairedAnswer repair_answer(std::string_view content, std::string_view stop_type);

// The plan of an answer, or the kInvalidAnswer error "Vexil did not return a valid plan (the answer was cut off)."
// (truncated, or stop type "limit") or "(the answer was not a JSON plan)." with raw = the answer text.
// `model` becomes the plan's model; ms is measured from `start` when the result is made.
[[nodiscard]] std::expected<Plan, PlanError> plan_from_answer(const CompletionAnswer& answer, nlohmann::json model,
                                                              MonoTime start);

}  // namespace tessarin::runtime
