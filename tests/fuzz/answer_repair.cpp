// The model's answer text as /completion returns it, with the stop type chosen by the first byte. Repair
// may only cut an answer that the token limit ended, must leave no run of repeated actions behind, and
// a plan made from it has a message and a list of actions.
#include <array>

#include "fuzz/fuzz_check.h"
#include "runtime/answer_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessarin;
  using nlohmann::json;
  const fuzz::CpuBudget budget(data, size);
  if (size == 0) return 0;
  static constexpr std::array<std::string_view, 4> kStopTypes = {"", "limit", "eos", "word"};
  const std::string_view stop_type = kStopTypes[data[0] % kStopTypes.size()];
  const std::string_view content = fuzz::as_text(data + 1, size - 1);

  if (const std::optional<size_t> cut = runtime::cut_position(content)) {
    FUZZ_CHECK(*cut >= 1 && *cut <= content.size() && content[*cut - 1] == '}', "a cut that is not after a '}'");
  }

  const runtime::RepairedAnswer repaired = runtime::repair_answer(content, stop_type);
  if (repaired.guard) {
    FUZZ_CHECK(repaired.value.has_value(), "a repair without a value");
    if (repaired.guard->starts_with("cut-off")) {
      FUZZ_CHECK(stop_type.empty() || stop_type == "limit", "an answer cut although the limit did not end it");
    }
  }
  if (repaired.value && repaired.value->is_object() && repaired.value->contains("actions") &&
      (*repaired.value)["actions"].is_array()) {
    const json& actions = (*repaired.value)["actions"];
    size_t run = 1;
    for (size_t i = 1; i < actions.size(); ++i) {
      run = runtime::same_json(actions[i], actions[i - 1]) ? run + 1 : 1;
      FUZZ_CHECK(run <= 3, "a repaired action list still repeats one action");
    }
  }

  runtime::CompletionAnswer answer;
  answer.content = std::string(content);
  answer.stop_type = std::string(stop_type);
  const auto plan = runtime::plan_from_answer(answer, json("vexil-1.1"), MonoClock::now());
  if (plan) {
    FUZZ_CHECK(plan->actions.is_array() && plan->raw == content, "a plan without its actions or its answer");
  } else {
    FUZZ_CHECK(plan.error().kind == runtime::PlanErrorKind::kInvalidAnswer, "a failed answer of another kind");
  }
  return 0;
}
