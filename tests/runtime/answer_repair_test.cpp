// Reading the model's answer, the cut-off and loop repairs and the acceptance rules, as one table of
// answers with the plan or error each must give.
#include <gtest/gtest.h>

#include "runtime/answer_repair.h"

namespace tessarin::runtime {
namespace {

using json = nlohmann::json;

// Three distinct actions. B has two members so that a row can reorder them and still count the
// result as equal to B.
const std::string A = R"({"op":"a"})";
const std::string B = R"({"op":"b","qubit":1})";
const std::string C = R"({"op":"c"})";

// Builds a plan text with the action texts pasted in verbatim, joined by commas. The message is
// inserted without escaping, so callers pass plain text.
std::string plan_text(const std::vector<std::string>& actions, const std::string& message = "m") {
  std::string text = R"({"message":")" + message + R"(","actions":[)";
  for (size_t i = 0; i < actions.size(); ++i) text += (i ? "," : "") + actions[i];
  return text + "]}";
}

// One answer and its expected outcome. A present actions value means a plan is expected; an absent
// one means an error is expected.
struct AnswerCase {
  std::string name;
  std::string content;
  std::string stop_type;
  bool truncated;
  // A plan: its actions (as JSON text), message and guard; otherwise the error's wording.
  std::optional<std::string> actions;
  // Holds the expected plan message when a plan is expected, and the exact error text otherwise.
  std::string message_or_error;
  // The expected usage.guard: "cut-off", "loop", "cut-off+loop", or none for an answer taken as it
  // came.
  std::optional<std::string> guard;
};

const std::string kCutOff = "Vexil did not return a valid plan (the answer was cut off).";
const std::string kNotPlan = "Vexil did not return a valid plan (the answer was not a JSON plan).";

// From the rows: a cut answer is cut back to its last complete action only when stop_type is
// "limit" or empty. With "eos" or "word" the same text is not a plan, and truncated with "eos" is
// reported as cut off. A run of four or more equal actions keeps one copy and drops everything
// after it, so A,B,B,B,B,C gives A,B. Three equal actions stay. Trailing text after a valid plan
// is cut back only at the limit.
const AnswerCase kAnswers[] = {
    {"ValidWithSpaceAround", " \n" + plan_text({A, B}) + "\n ", "eos", false, "[" + A + "," + B + "]", "m", {}},
    {"CutInsideThirdAction", plan_text({A, B}).substr(0, plan_text({A, B}).size() - 2) + R"(,{"op":"c)", "limit",
     false, "[" + A + "," + B + "]", "m", "cut-off"},
    {"CutWithEmptyStopType", R"({"message":"m","actions":[)" + A + R"(,{"op)", "", false, "[" + A + "]", "m",
     "cut-off"},
    {"BracketsAndEscapedQuoteInString", R"({"message":"a}]\"}x","actions":[)" + A + R"(,{"op":"b}\"])", "limit",
     false, "[" + A + "]", "a}]\"}x", "cut-off"},
    {"CutBeforeFirstActionIsComplete", R"({"message":"m","actions":[{"op")", "limit", false, {}, kCutOff, {}},
    {"SameCutWithEos", R"({"message":"m","actions":[{"op")", "eos", false, {}, kNotPlan, {}},
    {"CompleteActionsButStopWord", R"({"message":"m","actions":[)" + A + R"(,{"op)", "word", false, {}, kNotPlan,
     {}},
    {"TruncatedWithEosIsNotRepairedButCutOff", R"({"message":"m","actions":[)" + A + R"(,{"op)", "eos", true, {},
     kCutOff, {}},
    {"TruncatedValidPlanIsAccepted", plan_text({A}), "eos", true, "[" + A + "]", "m", {}},
    {"LoopAfterB", plan_text({A, B, B, B, B, C}), "eos", false, "[" + A + "," + B + "]", "m", "loop"},
    {"ThreeEqualStay", plan_text({A, A, A}), "eos", false, "[" + A + "," + A + "," + A + "]", "m", {}},
    {"FourEqualGiveOne", plan_text({A, A, A, A}), "eos", false, "[" + A + "]", "m", "loop"},
    {"ShortRunsStay", plan_text({A, B, B, C, B, B}), "eos", false,
     "[" + A + "," + B + "," + B + "," + C + "," + B + "," + B + "]", "m", {}},
    {"MemberOrderDoesNotHideALoop", plan_text({A, R"({"qubit":1,"op":"b"})", B, B, B}), "eos", false,
     "[" + A + R"(,{"qubit":1,"op":"b"}])", "m", "loop"},
    {"IntegerAndFractionDiffer", plan_text({"1", "1.0", "1.0", "1.0", "1.0"}), "eos", false, "[1,1.0]", "m",
     "loop"},
    {"CutOffAfterALoop", R"({"message":"m","actions":[)" + A + "," + A + "," + A + "," + A + R"(,{"op)", "limit",
     false, "[" + A + "]", "m", "cut-off+loop"},
    {"TrailingTextWithEos", plan_text({A}) + " and more", "eos", false, {}, kNotPlan, {}},
    {"TrailingTextWithLimitIsCutBack", plan_text({A, B}) + " and more", "limit", false, "[" + A + "," + B + "]",
     "m", "cut-off"},
    {"EmptyActionsAndMessage", plan_text({}, ""), "eos", false, "[]", "", {}},
    {"ExtraMembersAreDropped", R"({"message":"m","actions":[],"note":"x"})", "eos", false, "[]", "m", {}},
    {"MessageNotAString", R"({"message":1,"actions":[]})", "eos", false, {}, kNotPlan, {}},
    {"ActionsNotAnArray", R"({"message":"m","actions":{}})", "eos", false, {}, kNotPlan, {}},
    {"NotAnObject", "[" + A + "]", "eos", false, {}, kNotPlan, {}},
    {"EmptyAnswer", "", "", false, {}, kNotPlan, {}},
    {"EmptyAnswerAtTheLimit", "", "limit", false, {}, kCutOff, {}},
    {"ByteOrderMark", "\xEF\xBB\xBF" + plan_text({}), "eos", false, {}, kNotPlan, {}},
    {"UnicodeSpaceIsTrimmed", "\xE3\x80\x80" + plan_text({}) + "\xC2\x85", "eos", false, "[]", "m", {}},
    {"RepairWithoutActionsGivesNoPlan", R"({"message":"m","steps":[{"a":1},{"b":)", "limit", false, {}, kCutOff,
     {}},
};

// The fixture holds no state; every row comes from kAnswers.
class AnswerTable : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTable, GivesThePlanOrTheError) {
  const AnswerCase& c = GetParam();
  CompletionAnswer answer;
  answer.content = c.content;
  answer.stop_type = c.stop_type;
  answer.truncated = c.truncated;
  // usage.stop_type is set as well, matching what read_completion_answer copies into usage.
  answer.usage.stop_type = c.stop_type;
  const json model = {{"id", "vexil-1.1"}};
  // The model object must come back unchanged in the plan.
  const auto result = plan_from_answer(answer, model, MonoClock::now());
  if (c.actions) {
    // ASSERT stops the row before the plan is dereferenced when an error came back.
    ASSERT_TRUE(result) << result.error().message;
    // Dumps are compared so that an integer and a float stay distinct, as in the [1,1.0] row.
    EXPECT_EQ(result->actions.dump(), json::parse(*c.actions).dump());
    EXPECT_EQ(result->message, c.message_or_error);
    EXPECT_EQ(result->usage.guard, c.guard);
    EXPECT_EQ(result->raw, c.content);  // as received: neither trimmed nor repaired
    EXPECT_EQ(result->model, model);
    const json written = plan_json(*result);
    // A plan writes six top-level members. usage carries guard only when a guard was set.
    EXPECT_EQ(written.size(), 6u);
    EXPECT_EQ(written["usage"].contains("guard"), c.guard.has_value());
  } else {
    // gtest evaluates the streamed message only on failure, and failure here means a plan is
    // present, so *result is valid there.
    ASSERT_FALSE(result) << plan_json(*result).dump();
    EXPECT_EQ(result.error().kind, PlanErrorKind::kInvalidAnswer);
    EXPECT_EQ(result.error().message, c.message_or_error);
    EXPECT_EQ(result.error().raw, c.content);
  }
}

// Row names become test names, so each must be unique and usable as an identifier.
INSTANTIATE_TEST_SUITE_P(Answers, AnswerTable, ::testing::ValuesIn(kAnswers),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(SameJson, IsDeepAndKeepsIntegersApartFromFractions) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"1", "1", true},          {"1", "1.0", false},       {"1.0", "1e0", true},
      {"-1", "-1", true},        {"-1", "1", false},        {"1", "\"1\"", false},
      {"null", "null", true},    {"null", "false", false},  {"[1,[2]]", "[1,[2]]", true},
      {"[1,2]", "[2,1]", false}, {"[1]", "[1,1]", false},   {R"({"a":1,"b":[true]})", R"({"b":[true],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":1})", false},            {R"({"a":"x"})", R"({"a":"X"})", false},
  };
  // Each pair is checked both ways to show that same_json is symmetric.
  for (const auto& c : cases) {
    EXPECT_EQ(same_json(json::parse(c.a), json::parse(c.b)), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_json(json::parse(c.b), json::parse(c.a)), c.same) << c.b << " vs " << c.a;
  }
}

// The result is the byte offset just after the last complete object three levels deep. In
// {"a":[{"x":1} the closing brace is byte 13, so the result is 13. The "}" inside a string in the
// first row is ignored, giving 23.
TEST(CutPosition, EndsAfterTheLastCompleteObjectThreeLevelsDeep) {
  EXPECT_EQ(cut_position(R"({"a":[{"x":1},{"y":"}"},{"z)"), 23u);
  EXPECT_EQ(cut_position(R"({"a":[{"x":1})"), 13u);
  // A closed array at that depth does not count. In the next row, brackets and an escaped quote
  // inside a string never open anything.
  EXPECT_EQ(cut_position(R"({"a":[[1],{)"), std::nullopt);  // a closed array is no action
  EXPECT_EQ(cut_position(R"({"a":"{\"}{[{}"})"), std::nullopt);
  EXPECT_EQ(cut_position(""), std::nullopt);
}

// Values are copied without conversion: "33" stays a string and 110.5 stays a float.
// plan_usage_json renames tokens_evaluated, tokens_predicted and tokens_cached to prompt_tokens,
// completion_tokens and cached_tokens. The expected text is in sorted key order, as nlohmann dumps
// objects.
TEST(ReadCompletionAnswer, CopiesTheUsageValuesAsTheyCame) {
  const json body = json::parse(R"({"content":"c","stop_type":"limit","truncated":true,"tokens_evaluated":78,
      "tokens_predicted":"33","tokens_cached":110.5,
      "timings":{"prompt_ms":2.613,"prompt_per_second":29850.7,"predicted_ms":19,"predicted_per_second":null}})");
  const CompletionAnswer answer = read_completion_answer(body);
  EXPECT_EQ(answer.content, "c");
  EXPECT_EQ(answer.stop_type, "limit");
  EXPECT_TRUE(answer.truncated);
  EXPECT_EQ(plan_usage_json(answer.usage).dump(),
            R"({"cached_tokens":110.5,"completion_tokens":"33","predicted_ms":19,"predicted_per_second":null,)"
            R"("prompt_ms":2.613,"prompt_per_second":29850.7,"prompt_tokens":78,"stop_type":"limit"})");
}

// Fields of the wrong type fall back to "", false or null. A timings value that is not an object
// leaves every timing null. usage.stop_type still keeps a non-string value such as 2 as it came.
TEST(ReadCompletionAnswer, TakesDefaultsForWrongTypesAndNull) {
  for (const char* text : {"null", R"({"content":1,"stop_type":2,"truncated":"yes","timings":[1]})"}) {
    const CompletionAnswer answer = read_completion_answer(json::parse(text));
    EXPECT_EQ(answer.content, "");
    EXPECT_EQ(answer.stop_type, "");
    EXPECT_FALSE(answer.truncated);
    EXPECT_TRUE(answer.usage.prompt_ms.is_null());
    EXPECT_TRUE(answer.usage.predicted_per_second.is_null());
  }
  EXPECT_TRUE(read_completion_answer(nullptr).usage.stop_type.is_null());
  EXPECT_EQ(read_completion_answer(json::parse(R"({"stop_type":2})")).usage.stop_type, 2);
}

}  // namespace
}  // namespace tessarin::runtime
