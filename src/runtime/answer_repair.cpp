/*
 * Turns the model server's /completion answer into a plan. read_completion_answer copies the typed
 * fields and the raw usage values. repair_answer parses the trimmed content and, when that fails
 * and the stop type allows it, cuts the text at cut_position and closes it with "]}" to parse
 * again. It then uses same_json through cut_loop to drop repeated actions. plan_from_answer checks
 * the result for a string `message` and an `actions` array, and builds either the Plan with its
 * guard or a kInvalidAnswer error, both timed from `start`.
 */
#include "runtime/answer_repair.h"

#include <cstdint>

#include "base/json_reader.h"
#include "base/utf8.h"

namespace tessarin::runtime {
namespace {

using json = nlohmann::json;

// A run of this many equal actions after one is taken for a loop of the model.
constexpr size_t kLoopRun = 3;

// The member `key` of `object`, or null when it is not an object or lacks it.
json member_or_null(const json& object, const char* key) {
  // Returns a copy, so each usage field below is null when the body or `timings` is not an object
  // or lacks the member.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? json(nullptr) : *found;
}

std::optional<json> read_one_value(std::string_view text) {
  // A read error becomes nullopt; its message is not kept.
  Result<json> value = read_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

bool has_actions_array(const json& value) {
  return value.is_object() && value.contains("actions") && value["actions"].is_array();
}

// Keeps actions 0..i when action i is followed by kLoopRun or more equal ones. True when it cut.
bool cut_loop(json& actions) {
  // The bound leaves room for kLoopRun actions after i: [A,B,B,B,B] cuts to [A,B], but [A,A,A] has
  // only two repeats and stays.
  for (size_t i = 0; i + kLoopRun < actions.size(); ++i) {
    size_t equal = 0;
    while (i + 1 + equal < actions.size() && same_json(actions[i + 1 + equal], actions[i])) ++equal;
    if (equal >= kLoopRun) {
      actions.erase(actions.begin() + static_cast<std::ptrdiff_t>(i + 1), actions.end());
      return true;
    }
  }
  return false;
}

}  // namespace

CompletionAnswer read_completion_answer(const json& body) {
  CompletionAnswer answer;
  if (body.is_object()) {
    // Members that are missing or of another type keep the defaults.
    if (const auto content = body.find("content"); content != body.end() && content->is_string()) {
      answer.content = content->get<std::string>();
    }
    if (const auto stop = body.find("stop_type"); stop != body.end() && stop->is_string()) {
      answer.stop_type = stop->get<std::string>();
    }
    if (const auto truncated = body.find("truncated"); truncated != body.end() && truncated->is_boolean()) {
      answer.truncated = truncated->get<bool>();
    }
  }
  const json timings = member_or_null(body, "timings");
  // Usage values are copied as they are, with no type check; usage.stop_type is the raw member
  // even when it is not a string.
  answer.usage.prompt_tokens = member_or_null(body, "tokens_evaluated");
  answer.usage.completion_tokens = member_or_null(body, "tokens_predicted");
  answer.usage.cached_tokens = member_or_null(body, "tokens_cached");
  answer.usage.prompt_ms = member_or_null(timings, "prompt_ms");
  answer.usage.prompt_per_second = member_or_null(timings, "prompt_per_second");
  answer.usage.predicted_ms = member_or_null(timings, "predicted_ms");
  answer.usage.predicted_per_second = member_or_null(timings, "predicted_per_second");
  answer.usage.stop_type = member_or_null(body, "stop_type");
  return answer;
}

// `depth` counts braces and brackets together. In {"message":..,"actions":[{..},{..` each action
// object sits at depth 3, so its closing "}" leaves depth 2 and sets the cut.
std::optional<size_t> cut_position(std::string_view answer) {
  bool in_string = false;
  bool escaped = false;
  int64_t depth = 0;
  std::optional<size_t> cut;
  // Byte by byte: every byte that matters is ASCII, and no UTF-8 continuation byte looks like one.
  for (size_t i = 0; i < answer.size(); ++i) {
    const char c = answer[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        escaped = true;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
      // A "]" reaching depth 2 or an object nested inside an action never sets the cut; after the
      // cut, adding "]}" closes the actions array and the plan.
      if (c == '}' && depth == 2) cut = i + 1;
    }
  }
  return cut;
}

bool same_json(const json& a, const json& b) {
  const bool a_integer = a.is_number_integer();  // signed or unsigned
  const bool b_integer = b.is_number_integer();
  // Both integers: equal signedness compares by value directly.
  if (a_integer && b_integer) {
    if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
    // One signed, one unsigned: equal only when the signed one is not negative and the values match.
    const json& signed_one = a.is_number_unsigned() ? b : a;
    const json& unsigned_one = a.is_number_unsigned() ? a : b;
    const int64_t s = signed_one.get<int64_t>();
    return s >= 0 && static_cast<uint64_t>(s) == unsigned_one.get<uint64_t>();
  }
  // An integer never equals a non-integer number, so 1 and 1.0 differ.
  if (a_integer || b_integer) return false;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Equal sizes and every key of `a` found in `b` mean the same key set, whatever the order.
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !same_json(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;  // strings byte for byte, booleans, nulls, non-integer numbers
}

RepairedAnswer repair_answer(std::string_view content, std::string_view stop_type) {
  // cut_position below scans the untrimmed content, so the cut offset indexes `content` itself.
  const std::optional<json> first = read_one_value(trim_white_space(content));
  std::optional<json> value = first;
  bool cut_off = false;
  // Repair is only tried when the first reading failed and the stop type is empty or "limit"; any
  // other stop type keeps the failed reading.
  if (!first && (stop_type.empty() || stop_type == "limit")) {
    if (const auto cut = cut_position(content)) {
      std::string candidate(content.substr(0, *cut));
      candidate += "]}";
      value = read_one_value(candidate);
      // cut_off is set only when the closed candidate parses.
      cut_off = value.has_value();
    }
  }
  bool loop = false;
  // The loop check runs on whichever value was read, first or repaired.
  if (value && value->is_object() && !value->empty() && has_actions_array(*value)) {
    loop = cut_loop((*value)["actions"]);
  }

  RepairedAnswer repaired;
  if (cut_off && loop) {
    repaired.guard = "cut-off+loop";
  } else if (loop) {
    repaired.guard = "loop";
  } else if (cut_off) {
    repaired.guard = "cut-off";
  }
  // Without a guard the first reading stands, so a cut-off repair that gave no plan is dropped.
  repaired.value = repaired.guard ? std::move(value) : first;
  return repaired;
}

std::expected<Plan, PlanError> plan_from_answer(const CompletionAnswer& answer, json model, MonoTime start) {
  RepairedAnswer repaired = repair_answer(answer.content, answer.stop_type);
  const json* value = repaired.value ? &*repaired.value : nullptr;
  // Members other than `message` and `actions` are ignored.
  if (value != nullptr && value->is_object() && value->contains("message") && (*value)["message"].is_string() &&
      has_actions_array(*value)) {
    Plan plan;
    // These are the actions after any loop cut.
    plan.actions = (*value)["actions"];
    plan.message = (*value)["message"].get<std::string>();
    plan.model = std::move(model);
    plan.raw = answer.content;
    plan.usage = answer.usage;
    plan.usage.guard = std::move(repaired.guard);
    plan.ms = elapsed_ms(start);
    return plan;
  }
  // The wording uses the server's truncation signals, not whether a repair was tried.
  const bool cut_off = answer.truncated || answer.stop_type == "limit";
  std::string message = "Vexil did not return a valid plan (";
  message += cut_off ? "the answer was cut off" : "the answer was not a JSON plan";
  message += ").";
  // raw is the untrimmed answer text, and ms is measured at this point.
  return std::unexpected(PlanError{PlanErrorKind::kInvalidAnswer, std::move(message), answer.content, elapsed_ms(start)});
}

}  // namespace tessarin::runtime
